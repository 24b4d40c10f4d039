// The vehicle identification number over OBD-II mode 09, PID 02.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/response.hpp"
#include "util/sleep.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Up to three rounds of 0100 probes, with a pause between rounds and none after the last.
constexpr int kWakeAttempts = 3;
constexpr auto kWakePause = 2s;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return util::contains(text, p); });
}

// The hex payload of one line of a 0902 answer, or nothing when the line carries none.
std::string_view vin_payload(std::string_view s) {
  // The caller has already removed spaces, which is why "NO DATA" is matched as "NODATA".
  if (s.empty() || util::contains(s, "NODATA")) return {};
  // After "4902" the next two hex digits are skipped too, six characters in all: "490201314654"
  // gives "314654"; a line ending there gives nothing.
  if (const auto at = s.find("4902"); at != std::string_view::npos) {
    return at + 6 < s.size() ? s.substr(at + 6) : std::string_view{};
  }
  // A line starting with "7E" loses its first eight characters; a line of seven or eight
  // characters gives nothing.
  if (s.size() >= 7 && s.starts_with("7E")) return s.size() > 8 ? s.substr(8) : std::string_view{};
  // A leading hex pair from 0x21 to 0x2F is dropped as a frame index: "2131465457" gives
  // "31465457". Any other line of two or more characters is kept whole.
  if (s.size() >= 2 && util::is_hex(s.substr(0, 2))) {
    const auto index = std::stoul(std::string(s.substr(0, 2)), nullptr, 16);
    if (index >= 0x21 && index <= 0x2F) return s.substr(2);
  }
  return s.size() >= 2 ? s : std::string_view{};
}

}  // namespace

// Only ASCII letters and digits survive, so padding and control bytes vanish and the result can be
// shorter or longer than 17; lines that do not parse as hex are skipped.
std::string ELM327Adapter::collect_vin_characters(const ResponseLines& lines) {
  std::string kept;
  for (const auto& line : lines) {
    std::string s = line;
    std::erase(s, ' ');
    const auto payload = vin_payload(s);
    if (payload.empty()) continue;
    const auto bytes = util::parse_hex(payload);  // odd length or a non-hex pair: the line gives nothing
    if (!bytes) continue;
    for (const auto b : *bytes) {
      if (std::isalnum(b) && b < 0x80) kept.push_back(static_cast<char>(b));
    }
  }
  return kept;
}

asio::awaitable<Result<std::string>> ELM327Adapter::read_vin() {
  trace("Reading VIN via OBD-II Mode 09 PID 02...");
  // Demo mode, or an adapter that reports no connection, yields the sample VIN without touching
  // the bus.
  if (demo_mode_ || !co_await is_connected()) {
    trace("Demo mode: returning mock VIN");
    co_return std::string(kSampleVin);
  }

  const auto lines_or_empty = [](Result<ResponseLines> r) { return r ? std::move(*r) : ResponseLines{}; };
  // The voltage is read only for trace and error texts; a failed ATRV gives an empty list rather
  // than stopping.
  const ResponseLines voltage = lines_or_empty(co_await send_command("ATRV"));
  trace("Vehicle voltage (ATRV): " + list_notation(voltage));

  // The probes and the VIN request go to every OBD module: a module's own header left from an
  // earlier request would make a live vehicle look silent.
  (void)co_await send_at_command("ATSH7DF", 1);

  bool responding = false;
  std::string last;
  for (int attempt = 1; attempt <= kWakeAttempts && !responding; ++attempt) {
    trace("Sending 0100 to test vehicle communication (attempt " + std::to_string(attempt) + "/3)...");
    const std::string j = util::join(lines_or_empty(co_await send_command("0100")), "|");
    trace("0100 response: '" + j + "'");
    // An empty answer or one holding any of these words counts as silence; other text counts as
    // the vehicle responding.
    if (!j.empty() && !contains_any(j, {"UNABLE", "NO DATA", "ERROR", "?"})) {
      responding = true;
      break;
    }
    // Only the first round also tries protocol 7, with a narrower failure test that does not count
    // "?" or ERROR, then returns to protocol 6 for later rounds.
    if (attempt == 1) {
      trace("Protocol 6 no response, trying 7...");
      (void)co_await send_at_command("ATSP7", 1);
      const std::string j7 = util::join(lines_or_empty(co_await send_command("0100")), "|");
      trace("0100 proto 7: '" + j7 + "'");
      if (!j7.empty() && !contains_any(j7, {"NO DATA", "UNABLE"})) {
        responding = true;
        break;
      }
      (void)co_await send_at_command("ATSP6", 1);
      last = "SP6: '" + j + "', SP7: '" + j7 + "'";
    } else {
      last = "SP6 attempt " + std::to_string(attempt) + ": '" + j + "'";
    }
    if (attempt < kWakeAttempts) {
      trace("CAN bus not responding yet — waiting 2s before retry...");
      co_await util::sleep_for(kWakePause);
    }
  }

  // Auto-detect is the last resort; here only an empty answer, UNABLE or NO DATA counts as
  // failure.
  if (!responding) {
    trace("All retries exhausted. Trying ATSP0 (auto-detect)...");
    (void)co_await send_at_command("ATSP0", 1);
    const std::string ja = util::join(lines_or_empty(co_await send_command("0100")), "|");
    trace("0100 auto: '" + ja + "'");
    if (ja.empty() || contains_any(ja, {"UNABLE", "NO DATA"})) {
      co_return std::unexpected(
          OBDError(OBDError::Kind::ConnectionFailed,
                   {"Vehicle not responding after 3 attempts. Voltage: " + list_notation(voltage) +
                    ". Last: " + last + ", auto: '" + ja + "'"},
                   "Adapter connected but truck not responding on CAN bus. Verify ignition is ON (press "
                   "START without brake) "
                   "and OBD plug is fully seated."));
    }
  }

  trace("Vehicle responding! Reading VIN...");
  (void)co_await send_at_command("ATSH7DF", 1);
  // The broadcast header is sent again just before the VIN request, after the protocol changes
  // above.
  auto answer = co_await send_command("0902");
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  const std::string kept = collect_vin_characters(*answer);
  // Fewer than 17 kept characters is an error carrying the raw lines and what was kept; beyond 17,
  // only the first 17 are returned.
  if (kept.size() < 17) {
    co_return std::unexpected(
        OBDError::invalid_response("Invalid VIN length: " + std::to_string(kept.size()) +
                                       " (expected 17). Raw response: " + list_notation(*answer),
                                   kept));
  }
  std::string vin = kept.substr(0, 17);
  trace("VIN: " + vin);
  co_return vin;
}

}  // namespace kestrune::obd::elm327
