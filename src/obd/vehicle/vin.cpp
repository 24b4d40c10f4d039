// The vehicle identification number over OBD-II mode 09, PID 02.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>

#include "obd/elm327/response.hpp"
#include "obd/vehicle/identification.hpp"
#include "util/sleep.hpp"
#include "util/text.hpp"

namespace kestrune::obd::vehicle {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using elm327::ELM327Adapter;
using elm327::ResponseLines;

namespace {

// The trace and error texts spell out 3 literally, so they must change along with this value.
constexpr int kWakeAttempts = 3;
constexpr auto kWakePause = 2s;

// True when any part occurs anywhere in the text; for example "SEARCHING...|NO DATA" matches "NO
// DATA".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return util::contains(text, p); });
}

// An AT command the wake-up can do without: its failure is traced, and the wake-up goes on.
asio::awaitable<void> try_at_command(ELM327Adapter& adapter, std::string command) {
  // The coroutine returns nothing, so a caller cannot tell whether the command was taken.
  auto answer = co_await adapter.send_at_command(command, 1);
  if (!answer) adapter.trace(command + " was not taken: " + answer.error().message());
}

}  // namespace

// Only assembled messages that begin 49 02 and are longer than three bytes count; their first
// three bytes are skipped. For 49 02 01 31 46 54 …, the kept text begins "1FT".
std::string collect_vin_characters(const ResponseLines& lines) {
  std::string kept;
  for (const auto& message : elm327::assemble_messages(lines).messages) {
    // 49 02, then the number of data items; then the VIN's characters and perhaps filler.
    if (message.bytes.size() <= 3 || message.bytes[0] != 0x49 || message.bytes[1] != 0x02) continue;
    for (const auto b : std::span(message.bytes).subspan(3)) {
      // Filler and separators vanish; the 0x80 bound keeps only ASCII letters and digits, whatever
      // the locale says of higher bytes.
      if (std::isalnum(b) && b < 0x80) kept.push_back(static_cast<char>(b));
    }
  }
  return kept;
}

asio::awaitable<Result<std::string>> read_vin(ELM327Adapter& link) {
  link.trace("Reading VIN via OBD-II Mode 09 PID 02...");
  if (co_await link.serves_samples()) {
    link.trace("Demo mode: returning mock VIN");
    co_return std::string(kSampleVin);
  }

  // A failed command reads as an empty answer, so the voltage read and the probes never end the
  // read early; only the final 0902 request passes its error on.
  const auto lines_or_empty = [](Result<ResponseLines> r) { return r ? std::move(*r) : ResponseLines{}; };
  const ResponseLines voltage = lines_or_empty(co_await link.send_command("ATRV"));
  link.trace("Vehicle voltage (ATRV): " + elm327::list_notation(voltage));

  // The probes and the VIN request go to every OBD module: a module's own header left from an
  // earlier request would make a live vehicle look silent.
  co_await try_at_command(link, "ATSH7DF");

  bool responding = false;
  std::string last;
  // The first attempt probes protocol 6, then 7, and returns to 6; later attempts probe only with
  // the current protocol. The first non-empty answer free of the listed words ends the loop.
  for (int attempt = 1; attempt <= kWakeAttempts && !responding; ++attempt) {
    link.trace("Sending 0100 to test vehicle communication (attempt " + std::to_string(attempt) + "/3)...");
    const std::string j = util::join(lines_or_empty(co_await link.send_command("0100")), "|");
    link.trace("0100 response: '" + j + "'");
    if (!j.empty() && !contains_any(j, {"UNABLE", "NO DATA", "ERROR", "?"})) {
      responding = true;
      break;
    }
    if (attempt == 1) {
      link.trace("Protocol 6 no response, trying 7...");
      co_await try_at_command(link, "ATSP7");
      const std::string j7 = util::join(lines_or_empty(co_await link.send_command("0100")), "|");
      link.trace("0100 proto 7: '" + j7 + "'");
      // The protocol 7 check is looser: an answer containing ERROR or "?" still counts as
      // responding.
      if (!j7.empty() && !contains_any(j7, {"NO DATA", "UNABLE"})) {
        responding = true;
        break;
      }
      co_await try_at_command(link, "ATSP6");
      // Only the most recent round's answers are kept for the error text.
      last = "SP6: '" + j + "', SP7: '" + j7 + "'";
    } else {
      last = "SP6 attempt " + std::to_string(attempt) + ": '" + j + "'";
    }
    // No pause follows the last attempt, so at most two pauses of kWakePause are spent.
    if (attempt < kWakeAttempts) {
      link.trace("CAN bus not responding yet — waiting 2s before retry...");
      co_await util::sleep_for(kWakePause);
    }
  }

  // Auto-detect is the last chance; as with protocol 7, only UNABLE or NO DATA, or an empty
  // answer, refuses it.
  if (!responding) {
    link.trace("All retries exhausted. Trying ATSP0 (auto-detect)...");
    co_await try_at_command(link, "ATSP0");
    const std::string ja = util::join(lines_or_empty(co_await link.send_command("0100")), "|");
    link.trace("0100 auto: '" + ja + "'");
    if (ja.empty() || contains_any(ja, {"UNABLE", "NO DATA"})) {
      co_return std::unexpected(
          OBDError(OBDError::Kind::ConnectionFailed,
                   {"Vehicle not responding after 3 attempts. Voltage: " + elm327::list_notation(voltage) +
                    ". Last: " + last + ", auto: '" + ja + "'"},
                   "Adapter connected but truck not responding on CAN bus. Verify ignition is ON (press "
                   "START without brake) "
                   "and OBD plug is fully seated."));
    }
  }

  link.trace("Vehicle responding! Reading VIN...");
  // The broadcast header is set again right before 0902, for the reason given above.
  co_await try_at_command(link, "ATSH7DF");
  auto answer = co_await link.send_command("0902");
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  const std::string kept = collect_vin_characters(*answer);
  // Fewer than 17 characters is an error carrying the kept characters and the raw answer; more, as
  // when more than one message passes the filter, are cut to the first 17.
  if (kept.size() < 17) {
    co_return std::unexpected(
        OBDError::invalid_response("Invalid VIN length: " + std::to_string(kept.size()) +
                                       " (expected 17). Raw response: " + elm327::list_notation(*answer),
                                   kept));
  }
  std::string vin = kept.substr(0, 17);
  link.trace("VIN: " + vin);
  co_return vin;
}

}  // namespace kestrune::obd::vehicle
