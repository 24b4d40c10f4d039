#include "obd/elm327/adapter.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <mutex>

#include "obd/elm327/init_steps.hpp"
#include "obd/elm327/response.hpp"
#include "util/output.hpp"
#include "util/sleep.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 64;
constexpr std::size_t kDrainChunk = 256;
constexpr auto kReadPause = 1s;           // a pause this long ends an answer without a prompt
constexpr auto kDrainWindow = 100ms;      // late bytes after a failed exchange arrive within it
constexpr auto kEndOfStreamWait = 100ms;  // after end of stream: wait, then one last read
constexpr auto kEndOfStreamRead = 500ms;
constexpr auto kFirstRetryDelay = 100ms;
// An adapter that sends nothing at all to this many exchanges in a row is gone.
constexpr unsigned kSilentExchangesLost = 3;

bool is_retryable_read_error(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Reads into `into` until `deadline`, or until a prompt is there when `until_prompt`; answers
// the count read. A read that times out only ends the wait at the deadline.
asio::awaitable<std::size_t> read_until(SerialStream& stream, Clock::time_point deadline, std::string& into,
                                        bool until_prompt) {
  std::array<std::uint8_t, kDrainChunk> sink{};
  std::size_t total = 0;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    if (until_prompt && into.find('>') != std::string::npos) break;
    const auto read =
        co_await stream.read_some(sink, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    if (read.error == asio::error::timed_out || is_retryable_read_error(read.error)) continue;
    if (read.error || read.bytes == 0) break;
    into.append(reinterpret_cast<const char*>(sink.data()), read.bytes);
    total += read.bytes;
  }
  co_return total;
}

// Whether what has arrived so far only says that the adapter is still at work.
bool only_progress_notices(const std::vector<std::uint8_t>& text) {
  return clean_response(std::span<const std::uint8_t>(text)).empty();
}

// The failure of an AT command whose answer holds an error line, if it does.
std::optional<OBDError> at_refusal(const std::string& command, const ResponseLines& lines) {
  const bool refused = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return util::contains(line, "ERROR") || util::contains(line, "?");
  });
  if (!refused) return std::nullopt;
  return OBDError::invalid_response("AT command failed: " + command, util::join(lines, ", "));
}

constexpr std::string_view kRestartReason = "the adapter restarted (LV RESET) and lost its settings";

// An ELM327 announces a restart with "LV RESET" (supply dip) or its power-on banner.
bool shows_restart(std::string_view text, bool banner_counts) {
  return util::contains(text, "LV RESET") || (banner_counts && util::contains(text, "ELM327 v"));
}

// Commands whose answer is the banner by design.
bool answers_with_banner(std::string_view command) {
  return command == "ATZ" || command == "ATWS" || command == "ATI";
}

OBDError restart_error(const std::string& command) {
  return OBDError(OBDError::Kind::CommandFailed, {std::string(kRestartReason), command},
                  "The adapter lost power for a moment. Check the battery and the cable; its settings are "
                  "restored before the next request.");
}

// What a command line does to the header the adapter holds.
struct HeaderEffect {
  enum class Kind { keeps, sets, unknown } kind = Kind::unknown;
  std::string header;  // for `sets`
};

HeaderEffect header_effect(std::string_view command) {
  // The adapter ignores spaces and case in what it is sent.
  std::string line = util::to_upper(command);
  std::erase(line, ' ');
  if (!line.starts_with("AT")) {
    // A request leaves the header alone; an STN command may not.
    return {line.starts_with("ST") ? HeaderEffect::Kind::unknown : HeaderEffect::Kind::keeps, {}};
  }
  const std::string_view rest = std::string_view(line).substr(2);
  if (rest.starts_with("SH") && is_module_address(rest.substr(2))) {
    return {HeaderEffect::Kind::sets, std::string(rest.substr(2))};
  }
  // Questions that change nothing: voltage, protocol, identity.
  for (const std::string_view query : {"RV", "DP", "DPN", "I", "@1"}) {
    if (rest == query) return {HeaderEffect::Kind::keeps, {}};
  }
  return {};
}

// An answer that says the adapter could not do what it was asked.
bool shows_failure(const ResponseLines& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return util::contains(l, "?") || util::contains(l, "ERROR") || util::contains(l, "NO DATA") ||
           util::contains(l, "STOPPED") || util::contains(l, "UNABLE TO CONNECT") ||
           util::contains(l, "BUFFER FULL");
  });
}

}  // namespace

bool ELM327Adapter::is_adapter_reset(const OBDError& error) {
  return error.kind() == OBDError::Kind::CommandFailed && !error.payload().empty() &&
         error.payload().front() == kRestartReason;
}

std::string port_open_hint(std::string_view port, std::string_view reason) {
  if (util::contains(reason, "Permission denied") || util::contains(reason, "access")) {
    return "Permission denied opening serial port. Another app may have it locked.";
  }
  if (util::contains(reason, "busy") || util::contains(reason, "in use")) {
    return "Port is busy. Close FORScan or any other OBD software and try again.";
  }
  return "Could not open " + std::string(port) + ": " + std::string(reason);
}

std::string_view to_string(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::disconnected:
      return "disconnected";
    case ConnectionStatus::connecting:
      return "connecting";
    case ConnectionStatus::connected:
      return "connected";
    case ConnectionStatus::error:
      return "error";
    case ConnectionStatus::lost:
      return "lost";
  }
  return "error";
}

ELM327Adapter::ELM327Adapter(asio::any_io_executor executor, std::optional<std::uint32_t> baud_rate,
                             bool debug)
    : executor_(std::move(executor)), baud_rate_(baud_rate.value_or(kDefaultBaudRate)), debug_(debug) {}

ELM327Adapter::~ELM327Adapter() = default;

void ELM327Adapter::trace(std::string_view message) const {
  const int bus = traced_bus_.load(std::memory_order_relaxed);
  trace_log_->add(bus < 0 ? std::string_view{} : to_string(static_cast<CANBus>(bus)), message);
  if (!debug_) return;
  // Handed to the output writer: a slow reader of standard output costs lines, never time.
  util::standard_output().push({"[ELM327] ", message, "\n"});
}

void ELM327Adapter::mark_link_lost(std::string reason) {
  {
    const std::lock_guard lock(link_lost_mutex_);
    if (!link_lost_.load()) link_lost_reason_ = std::move(reason);
  }
  link_lost_.store(true);
}

std::string ELM327Adapter::link_lost_reason() const {
  const std::lock_guard lock(link_lost_mutex_);
  return link_lost_reason_;
}

ExchangeStats ELM327Adapter::stats() const {
  return {exchanges_.load(),          std::chrono::nanoseconds(deliberate_wait_ns_.load()),
          bytes_sent_.load(),         bytes_received_.load(),
          module_requests_.load(),    counted_requests_.load(),
          unanswered_requests_.load()};
}

asio::awaitable<bool> ELM327Adapter::is_connected() {
  co_return co_await status() == ConnectionStatus::connected;
}

asio::awaitable<bool> ELM327Adapter::serves_samples() {
  if (demo_mode_) co_return true;
  const auto now = co_await status();
  co_return now != ConnectionStatus::connected&& now != ConnectionStatus::lost;
}

asio::awaitable<ConnectionStatus> ELM327Adapter::status() {
  co_return *co_await status_.lock();
}

asio::awaitable<std::optional<std::string>> ELM327Adapter::port_name() {
  auto slot = co_await port_.lock();
  if (!slot->stream) co_return std::nullopt;
  co_return slot->stream->name();
}

asio::awaitable<void> ELM327Adapter::set_status(ConnectionStatus status) {
  *co_await status_.lock() = status;
}

asio::awaitable<std::optional<CANBus>> ELM327Adapter::current_bus() {
  co_return *co_await current_bus_.lock();
}

asio::awaitable<void> ELM327Adapter::set_current_bus(std::optional<CANBus> bus) {
  *co_await current_bus_.lock() = bus;
  traced_bus_ = bus ? static_cast<int>(*bus) : -1;
}

asio::awaitable<Result<void>> ELM327Adapter::open_port(std::string port, std::uint32_t baud) {
  {
    // Our own earlier stream on the same device holds it exclusively: let go of it first,
    // or reconnecting to the adapter we already have would fail as busy.
    auto slot = co_await port_.lock();
    if (slot->stream && slot->stream->name() == port) {
      slot->stream->close();
      slot->stream.reset();
    }
  }
  auto opened = co_await open_stream(executor_, port, baud);
  if (!opened) {
    std::string reason = opened.error().message();
    // The system said why: a permission refusal is not another program holding the port.
    const bool refused = opened.error() == boost::system::errc::permission_denied ||
                         opened.error() == boost::system::errc::operation_not_permitted;
    std::string hint = refused ? permission_hint(port, device_group(port)) : port_open_hint(port, reason);
    co_return std::unexpected(
        OBDError(OBDError::Kind::PortOpenFailed, {port, std::move(reason)}, std::move(hint)));
  }
  auto slot = co_await port_.lock();
  if (slot->stream) slot->stream->close();
  slot->stream = std::move(*opened);
  slot->settled = false;  // whatever the device sent before we opened it is still unknown
  slot->prompt_owed = false;
  slot->segments_long_requests.reset();  // perhaps another adapter
  slot->initialised = false;
  slot->lost_settings = false;
  slot->header.reset();
  slot->response_count.reset();
  slot->uncounted_services.clear();
  slot->p2_star.clear();
  slot->slow_requests.clear();
  link_lost_.store(false);
  silent_exchanges_.store(0);
  link_generation_.fetch_add(1);
  co_return Result<void>{};
}

asio::awaitable<bool> ELM327Adapter::close_port() {
  auto slot = co_await port_.lock();
  if (!slot->stream) co_return false;
  slot->stream->close();
  slot->stream.reset();
  co_return true;
}

asio::awaitable<ELM327Adapter::Exchange> ELM327Adapter::hold_port() {
  co_return Exchange(*this, co_await port_.lock());
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::send_command(std::string command) {
  auto held = co_await hold_port();
  co_return co_await held.send(std::move(command));
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::Exchange::send(
    std::string command, std::optional<std::chrono::milliseconds> limit) {
  return adapter_->exchange(*port_, std::move(command), limit);
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::Exchange::send_at(
    std::string command, std::optional<std::chrono::milliseconds> limit) {
  auto answer = co_await send(command, limit);
  if (!answer) {
    adapter_->trace("AT command attempt 1/1 failed: " + answer.error().message());
    co_return answer;
  }
  if (auto refusal = at_refusal(command, *answer)) co_return std::unexpected(std::move(*refusal));
  co_return answer;
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::exchange(
    Port& port, std::string command, std::optional<std::chrono::milliseconds> limit) {
  const auto effect = header_effect(command);
  if (effect.kind != HeaderEffect::Kind::keeps) port.header.reset();
  auto answer = co_await transfer(port, std::move(command), limit);
  if (!answer || shows_failure(*answer)) {
    port.header.reset();
  } else if (effect.kind == HeaderEffect::Kind::sets) {
    port.header = effect.header;
  }
  co_return answer;
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::transfer(
    Port& port, std::string command, std::optional<std::chrono::milliseconds> limit) {
  // A bare carriage return makes an ELM327 repeat its previous command: never send one.
  if (command.empty()) co_return std::unexpected(OBDError::invalid_response("Empty command", ""));
  if (!port.stream) co_return std::unexpected(OBDError::adapter_not_connected());
  if (port.lost_settings && !port.restoring) {
    auto restored = co_await restore_settings(port);
    if (!restored) co_return std::unexpected(std::move(restored.error()));
  }
  SerialStream& stream = *port.stream;
  exchanges_.fetch_add(1, std::memory_order_relaxed);
  const bool is_at = command.starts_with("AT") || command.starts_with("ST");
  if (!is_at) module_requests_.fetch_add(1, std::memory_order_relaxed);

  trace("TX: " + command);
  if (command == "ATZ" || command == "ATWS") {
    // A reset we ask for: the settings are gone until `initialize` has sent them again.
    port.initialised = false;
    port.lost_settings = false;
  }
  if (co_await drain(port) && port.initialised) {
    // It restarted since the last answer: this command would run with the wrong settings.
    port.lost_settings = true;
    restarts_.fetch_add(1);
    trace("WARNING: adapter restarted by itself; its settings are lost");
    co_return std::unexpected(restart_error(command));
  }

  std::string line = command + '\r';
  const auto written =
      co_await stream.write(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  bytes_sent_.fetch_add(written.bytes, std::memory_order_relaxed);
  if (written.error || written.bytes == 0) {
    port.settled = false;
    mark_link_lost();
    const auto error = written.error ? written.error : asio::error::make_error_code(asio::error::eof);
    co_return std::unexpected(OBDError::serial_port_error("Write failed: " + error.message()));
  }
  if (const auto ec = stream.flush()) {
    port.settled = false;
    mark_link_lost();
    co_return std::unexpected(OBDError::serial_port_error("Flush failed: " + ec.message()));
  }

  auto lines = co_await read_raw_response(port, command,
                                          limit.value_or(std::chrono::milliseconds(timeout_ms_.load())));
  if (!lines) co_return lines;

  remove_echo(*lines, command);
  for (const auto& l : *lines) trace("RX: " + l);
  if (!is_at && std::any_of(lines->begin(), lines->end(),
                            [](const std::string& l) { return util::contains(l, "NO DATA"); }))
    unanswered_requests_.fetch_add(1, std::memory_order_relaxed);
  if (lines->empty()) trace("WARNING: empty response for " + command);
  const bool banner_counts = !answers_with_banner(command);
  if (port.initialised && std::any_of(lines->begin(), lines->end(), [&](const std::string& l) {
        return shows_restart(l, banner_counts);
      })) {
    port.lost_settings = true;
    restarts_.fetch_add(1);
    trace("WARNING: adapter restarted during " + command + "; its settings are lost");
    co_return std::unexpected(restart_error(command));
  }
  co_return lines;
}

void ELM327Adapter::note_silence(bool silent) {
  if (!silent) {
    silent_exchanges_.store(0);
  } else if (silent_exchanges_.fetch_add(1) + 1 >= kSilentExchangesLost) {
    mark_link_lost("The adapter stopped answering: nothing came back to several commands in a row.");
  }
}

asio::awaitable<Result<void>> ELM327Adapter::restore_settings(Port& port) {
  trace("Restoring the adapter's settings after its restart...");
  port.restoring = true;
  std::optional<OBDError> failure;
  for (const auto& step : kInitSteps) {
    for (unsigned attempt = 1; attempt <= step.attempts; ++attempt) {
      auto answer = co_await exchange(port, std::string(step.command));
      failure.reset();
      if (!answer) {
        failure = std::move(answer.error());
      } else if (auto refusal = at_refusal(std::string(step.command), *answer)) {
        failure = std::move(*refusal);
      }
      if (!failure) break;
    }
    if (failure && step.required) break;
    failure.reset();
  }
  // The selected network is part of the settings: MS-CAN is user protocol B again.
  if (!failure && co_await current_bus() == CANBus::MidSpeed) {
    auto rate = co_await exchange(port, "ATPB8104");
    if (rate && !at_refusal("ATPB8104", *rate)) {
      auto selected = co_await exchange(port, "ATSPB");
      if (!selected) {
        failure = std::move(selected.error());
      } else if (auto refusal = at_refusal("ATSPB", *selected)) {
        failure = std::move(*refusal);
      }
    }
  }
  port.restoring = false;
  if (failure) {
    trace("Could not restore the adapter's settings: " + failure->message());
    co_return std::unexpected(std::move(*failure));
  }
  port.lost_settings = false;
  trace("Adapter settings restored");
  co_return Result<void>{};
}

asio::awaitable<bool> ELM327Adapter::drain(Port& port) {
  std::string dropped = std::move(port.stray);
  port.stray.clear();
  if (port.prompt_owed) co_await collect_owed_prompt(port, dropped);
  if (port.settled) {
    // The last answer ended with its prompt: anything buffered now is stray, and nothing
    // more belongs to an earlier command. Drop it without waiting.
    (void)port.stream->discard_input(dropped);
    co_return shows_restart(dropped, true);
  }
  // The last exchange failed or stopped short: its tail may still be on the wire.
  const auto start = Clock::now();
  co_await read_until(*port.stream, start + kDrainWindow, dropped, false);
  deliberate_wait_ns_.fetch_add((Clock::now() - start).count(), std::memory_order_relaxed);
  port.settled = true;
  co_return shows_restart(dropped, true);
}

asio::awaitable<void> ELM327Adapter::wait_for_prompt(std::chrono::milliseconds bound) {
  auto held = co_await hold_port();
  Port& port = held.port();
  if (!port.stream || port.settled) co_return;
  const auto start = Clock::now();
  std::string dropped = std::move(port.stray);
  port.stray.clear();
  const auto read = co_await read_until(*port.stream, start + bound, dropped, true);
  bytes_received_.fetch_add(read, std::memory_order_relaxed);
  deliberate_wait_ns_.fetch_add((Clock::now() - start).count(), std::memory_order_relaxed);
  const auto prompt = dropped.find('>');
  if (prompt == std::string::npos) {
    port.stray = std::move(dropped);  // none came: the next command's drain looks at it again
    co_return;
  }
  // The adapter is at its prompt: nothing more of an earlier answer is on its way.
  port.stray = dropped.substr(prompt + 1);
  port.prompt_owed = false;
  port.settled = true;
}

asio::awaitable<void> ELM327Adapter::collect_owed_prompt(Port& port, std::string& dropped) {
  port.prompt_owed = false;
  const auto start = Clock::now();
  (void)port.stream->discard_input(dropped);
  if (dropped.find('>') == std::string::npos) {
    // A genuine ELM327 stops whatever it is doing when a character arrives, says STOPPED and
    // gives its prompt. A space is the safe character to send: should the adapter be idle
    // after all, it ignores spaces at the start of the next command line.
    trace("The last answer ended without a prompt: interrupting the adapter");
    static constexpr std::uint8_t kInterrupt[] = {' '};
    const auto written = co_await port.stream->write(kInterrupt);
    bytes_sent_.fetch_add(written.bytes, std::memory_order_relaxed);
    if (written.error) {
      mark_link_lost();
      co_return;
    }
    // A clone that takes no interruption finishes its work first: wait as long as an answer may take.
    const auto read = co_await read_until(*port.stream, start + std::chrono::milliseconds(timeout_ms_.load()),
                                          dropped, true);
    bytes_received_.fetch_add(read, std::memory_order_relaxed);
  }
  const auto prompt = dropped.find('>');
  deliberate_wait_ns_.fetch_add((Clock::now() - start).count(), std::memory_order_relaxed);
  if (prompt == std::string::npos) {
    trace("WARNING: the adapter gave no prompt for its last answer");
    co_return;
  }
  if (const auto late = clean_response(std::string_view(dropped).substr(0, prompt)); !late.empty())
    trace("Discarded a late answer: " + list_notation(late));
  // Whatever came after that prompt is still stray and is dropped below without waiting.
  port.settled = true;
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::read_raw_response(Port& port,
                                                                        const std::string& command,
                                                                        std::chrono::milliseconds limit) {
  SerialStream& stream = *port.stream;
  const auto deadline = Clock::now() + limit;
  std::vector<std::uint8_t> accumulated;
  accumulated.reserve(256);
  std::array<std::uint8_t, kReadChunk> chunk{};
  bool prompt = false;
  port.settled = false;

  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      port.prompt_owed = true;
      note_silence(accumulated.empty());
      co_return std::unexpected(OBDError::timeout(command));
    }
    const auto wait = std::min<Clock::duration>(kReadPause, deadline - now);
    const auto read = co_await stream.read_some(chunk, std::chrono::ceil<std::chrono::milliseconds>(wait));

    if (read.error == asio::error::timed_out) {
      // A wait cut short by the overall limit is the limit passing, not a pause.
      if (wait < kReadPause || Clock::now() >= deadline) {
        port.prompt_owed = true;
        note_silence(accumulated.empty());
        co_return std::unexpected(OBDError::timeout(command));
      }
      // "SEARCHING..." is the adapter saying its answer is still to come.
      if (accumulated.empty() || only_progress_notices(accumulated)) continue;
      port.prompt_owed = true;
      break;  // text, then a pause without a prompt: that text is the answer
    }
    if (read.error == asio::error::eof) {
      co_await util::sleep_for(kEndOfStreamWait);
      const auto last = co_await stream.read_some(chunk, kEndOfStreamRead);
      accumulated.insert(accumulated.end(), chunk.begin(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(last.bytes));
      mark_link_lost();  // end of stream stays end of stream
      if (accumulated.empty()) {
        // The other side has closed: an empty answer here would read as success.
        co_return std::unexpected(
            OBDError(OBDError::Kind::AdapterDisconnected, {"end of stream after " + command},
                     "The adapter closed the connection. Check the cable and reconnect."));
      }
      break;
    }
    if (is_retryable_read_error(read.error)) continue;
    if (read.error) {
      mark_link_lost();
      co_return std::unexpected(OBDError::serial_port_error("Read error: " + read.error.message()));
    }

    const auto* begin = chunk.data();
    const auto* end = begin + read.bytes;
    const auto* prompt_at = std::find(begin, end, '>');
    accumulated.insert(accumulated.end(), begin, prompt_at == end ? end : prompt_at + 1);
    if (prompt_at != end) {
      // Anything after the prompt was sent unasked (a restart notice, say), not as this answer.
      port.stray.assign(prompt_at + 1, end);
      prompt = true;
      break;
    }
  }

  port.settled = prompt;
  note_silence(accumulated.empty());
  bytes_received_.fetch_add(accumulated.size() + port.stray.size(), std::memory_order_relaxed);
  if (accumulated.empty()) co_return ResponseLines{};
  trace("RAW (" + std::to_string(accumulated.size()) + " bytes): " + util::hex_spaced(accumulated));
  co_return clean_response(std::span<const std::uint8_t>(accumulated));
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::send_at_command(std::string command,
                                                                      unsigned attempts) {
  attempts = std::max(attempts, 1u);
  std::optional<OBDError> failure;
  for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
    auto answer = co_await send_command(command);
    if (answer) {
      failure = at_refusal(command, *answer);
      if (!failure) co_return answer;
    } else {
      trace("AT command attempt " + std::to_string(attempt) + "/" + std::to_string(attempts) +
            " failed: " + answer.error().message());
      failure = std::move(answer.error());
    }
    if (attempt < attempts) co_await util::sleep_for(kFirstRetryDelay * (1u << std::min(attempt - 1, 16u)));
  }
  co_return std::unexpected(std::move(*failure));
}

}  // namespace kestrune::obd::elm327
