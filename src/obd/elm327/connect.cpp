// Finding, opening and initialising the adapter, and letting it go.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/init_steps.hpp"
#include "obd/elm327/ports.hpp"
#include "obd/elm327/response.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The longest the initialisation waits for the adapter's prompt before the reset and after it
// (the ELM327 restarts after ATZ); an adapter that has given its prompt is not waited for.
constexpr std::chrono::milliseconds kBeforeReset = 500ms;
constexpr std::chrono::milliseconds kAfterReset = 1s;
constexpr std::chrono::milliseconds kResetAnswerLimit = 2s;

// The quick question of the baud search: read-only, and answered by every ELM327 at once. A
// bare carriage return would do no better: it repeats the adapter's last command.
constexpr std::string_view kRateProbe = "ATI";
constexpr std::chrono::milliseconds kRateProbeLimit = 300ms;
// The first rate is also the one at which a Bluetooth or WiFi serial link answers (their line
// speed is not the adapter's), and such a link can take far longer than a wired adapter to bring
// the first answer back. A wired adapter at another rate costs this once per connection.
constexpr std::chrono::milliseconds kFirstRateProbeLimit = 2s;

// An answer at the wrong rate arrives as noise: text an adapter prints is plain ASCII.
bool readable(const ResponseLines& lines) {
  return std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  });
}

constexpr std::string_view kNoResponseHint =
    "Port opened but adapter didn't respond at any baud rate (tried 38400, 115200, 9600, 57600, 230400, "
    "500000). "
    "Check: 1) adapter plugged into truck's OBD port under the dash, 2) ignition ON (press START once, no "
    "brake), "
    "3) adapter USB LED is on.";

}  // namespace

asio::awaitable<Result<std::string>> ELM327Adapter::auto_detect_port() {
  auto ports = port_lister_();
  if (!ports) co_return std::unexpected(std::move(ports.error()));
  auto chosen = choose_adapter_port(*ports, extra_ports());
  if (!chosen) {
    co_return std::unexpected(
        OBDError(OBDError::Kind::ConnectionError, {"No serial ports found. Is the OBD adapter connected?"}));
  }
  co_return std::move(*chosen);
}

asio::awaitable<Result<void>> ELM327Adapter::connect(std::optional<std::string> requested_port) {
  co_await set_status(ConnectionStatus::connecting);

  std::string port;
  if (requested_port) {
    port = std::move(*requested_port);
  } else {
    auto detected = co_await auto_detect_port();
    if (!detected) {
      co_await set_status(ConnectionStatus::error);
      co_return std::unexpected(std::move(detected.error()));
    }
    port = std::move(*detected);
  }

  auto opened = co_await open_adapter(port);
  co_await set_status(opened ? ConnectionStatus::connected : ConnectionStatus::error);
  if (opened) trace("Connected successfully");
  co_return opened;
}

asio::awaitable<Result<void>> ELM327Adapter::reconnect(std::string port, std::optional<CANBus> bus) {
  trace("Reconnecting to " + port + "...");
  auto opened = co_await open_adapter(port);
  if (!opened) {
    co_await close_port();
    co_return opened;
  }
  // The reset of the initialisation left the adapter on its power-on protocol.
  if (bus) {
    auto moved = co_await switch_bus(*bus);
    if (!moved) {
      co_await close_port();
      co_return moved;
    }
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> ELM327Adapter::open_adapter(const std::string& port) {
  trace("Connecting to " + port + " at " + std::to_string(baud_rate_) + " baud...");
  // A network adapter has no line speed: one attempt tells all there is to know.
  const std::size_t rates = port.starts_with(kTcpScheme) ? 1 : kBaudSweep.size();
  std::optional<OBDError> open_error;
  std::string last_error;
  bool connected = false;

  for (std::size_t i = 0; i < rates && !connected; ++i) {
    const std::string baud = std::to_string(kBaudSweep[i]);
    trace("Trying " + port + " at " + baud + " baud...");
    auto opened = co_await open_port(port, kBaudSweep[i]);
    if (!opened) {
      trace("Port open failed at " + baud + " baud: " + opened.error().payload()[1]);
      open_error = std::move(opened.error());
      break;
    }
    // Only a rate at which something answered gets the reset and the whole set-up; a network
    // adapter has no rate to look for.
    if (rates > 1) {
      auto answered = co_await probe_rate(i == 0 ? kFirstRateProbeLimit : kRateProbeLimit);
      if (!answered) {
        last_error = baud + " baud: " + answered.error().message();
        trace("No response at " + baud + " baud: " + answered.error().message());
        co_await close_port();
        continue;
      }
    }
    trace("Port opened at " + baud + " baud — sending ATZ...");
    auto initialised = co_await initialize();
    if (initialised) {
      trace("ELM327 responded at " + baud + " baud!");
      connected = true;
      break;
    }
    last_error = baud + " baud: " + initialised.error().message();
    trace("No response at " + baud + " baud: " + initialised.error().message());
    co_await close_port();
  }

  if (connected) co_return Result<void>{};
  if (open_error) co_return std::unexpected(std::move(*open_error));
  co_return std::unexpected(OBDError(OBDError::Kind::ConnectionFailed,
                                     {"ELM327 not responding at any baud rate. Last: " + last_error},
                                     std::string(kNoResponseHint)));
}

asio::awaitable<Result<void>> ELM327Adapter::probe_rate(std::chrono::milliseconds wanted) {
  const auto limit = std::min(wanted, std::chrono::milliseconds(timeout_ms()));
  auto held = co_await hold_port();
  auto answer = co_await held.send(std::string(kRateProbe), limit);
  // "?": the adapter had the noise of an earlier rate in its line before the question. The
  // question alone is understood.
  if (answer && answer->size() == 1 && answer->front() == "?")
    answer = co_await held.send(std::string(kRateProbe), limit);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!held.port().settled || !readable(*answer)) {
    co_return std::unexpected(OBDError::invalid_response(
        "No ELM327 answer to " + std::string(kRateProbe) + " at this rate", list_notation(*answer)));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> ELM327Adapter::initialize() {
  trace("Initializing ELM327...");
  co_await wait_for_prompt(kBeforeReset);

  // A reset takes the adapter about a second, whatever answer time it is given for requests.
  Result<ResponseLines> reset = std::unexpected(OBDError::adapter_not_connected());
  {
    auto held = co_await hold_port();
    reset =
        co_await held.send_at("ATZ", std::max(kResetAnswerLimit, std::chrono::milliseconds(timeout_ms())));
  }
  if (!reset) co_return std::unexpected(std::move(reset.error()));
  trace("ATZ response: " + list_notation(*reset));
  if (reset->empty()) {
    co_return std::unexpected(
        OBDError(OBDError::Kind::ConnectionFailed, {"ATZ returned empty response"},
                 "No data received from adapter. Wrong baud rate or adapter not responding."));
  }
  // The reset put the adapter back on its power-on protocol: no network is selected any more,
  // whatever an earlier connection had chosen.
  co_await set_current_bus(std::nullopt);
  co_await wait_for_prompt(kAfterReset);

  for (const auto& step : kInitSteps) {
    auto answer = co_await send_at_command(std::string(step.command), step.attempts);
    if (!answer && step.required) co_return std::unexpected(std::move(answer.error()));
  }
  {
    auto held = co_await hold_port();
    held.port().initialised = true;
    held.port().lost_settings = false;
  }
  trace("ELM327 initialized");
  co_return Result<void>{};
}

asio::awaitable<void> ELM327Adapter::disconnect() {
  trace("Disconnecting...");
  co_await close_port();
  co_await set_status(ConnectionStatus::disconnected);
  co_await set_current_bus(std::nullopt);
  trace("Disconnected");
}

}  // namespace kestrune::obd::elm327
