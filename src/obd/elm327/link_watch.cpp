/*
 * Polls the adapter on its executor at a fixed interval, marks the link lost when the adapter
 * reports a failure or a local device path vanishes, and reconnects once a port for the same
 * device turns up. `watch` records the port and, for local ports, its USB serial, then spawns a
 * `run` loop tagged with a fresh generation. `stop` bumps the generation and clears the record, so
 * any running loop ends at its next check. State under the mutex is copied out before each await
 * and checked again afterwards, so a `stop` during an await throws away that step's result.
 */
#include "obd/elm327/link_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>

#include "util/sleep.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Equal strings match at once; otherwise both paths are resolved through links, and a path that
// cannot be resolved never matches (a listed /dev/ttyUSB0 matches a watched udev link that points
// to it).
bool same_device(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec1;
  std::error_code ec2;
  const auto ra = fs::canonical(a, ec1);
  const auto rb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && ra == rb;
}

bool is_network_port(const std::string& port) {
  return port.starts_with(kTcpScheme);
}

}  // namespace

LinkWatch::LinkWatch(std::shared_ptr<ELM327Adapter> adapter, Timing timing)
    : adapter_(std::move(adapter)), timing_(timing) {}

void LinkWatch::set_port_lister(ELM327Adapter::PortLister lister) {
  const std::lock_guard lock(mutex_);
  port_lister_ = std::move(lister);
}

void LinkWatch::watch(std::string port) {
  Watched watched{std::move(port), std::nullopt, std::nullopt, std::nullopt};
  ELM327Adapter::PortLister lister;
  {
    const std::lock_guard lock(mutex_);
    lister = port_lister_;
  }
  // The USB serial number finds the adapter again should it come back at another port.
  if (!is_network_port(watched.port)) {
    // A failed listing leaves `usb_serial` empty, so reconnection can then only try the original
    // port.
    if (auto ports = lister()) {
      for (const auto& p : *ports) {
        // When several listed ports match, the last one with a serial number wins.
        if (p.serial_number && same_device(p.port_name, watched.port)) watched.usb_serial = p.serial_number;
      }
    }
  }
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    // A new generation makes any loop from an earlier `watch` see `current` false and end.
    generation = ++generation_;
    watched_ = std::move(watched);
  }
  asio::co_spawn(
      adapter_->executor(), [self = shared_from_this(), generation]() { return self->run(generation); },
      asio::detached);
}

void LinkWatch::stop() {
  const std::lock_guard lock(mutex_);
  ++generation_;
  watched_.reset();
}

bool LinkWatch::current(std::uint64_t generation) const {
  const std::lock_guard lock(mutex_);
  return generation == generation_;
}

asio::awaitable<LinkState> LinkWatch::state() {
  LinkState state;
  state.status = co_await adapter_->status();
  state.bus = co_await adapter_->current_bus();
  const std::lock_guard lock(mutex_);
  state.reconnects = reconnects_;
  if (watched_) {
    state.port = watched_->port;
    // Once lost, the adapter's port is closed, so the bus and reason come from what `declare_lost`
    // saved.
    if (state.status == ConnectionStatus::lost) {
      state.bus = watched_->bus;
      state.lost_reason = watched_->lost_reason;
    }
  }
  co_return state;
}

asio::awaitable<void> LinkWatch::run(std::uint64_t generation) {
  while (current(generation)) {
    co_await util::sleep_for(timing_.interval);
    // Checked again after the sleep so that a `stop` during it ends the loop without touching the
    // adapter.
    if (!current(generation)) break;
    const auto status = co_await adapter_->status();
    std::optional<Watched> watched;
    {
      const std::lock_guard lock(mutex_);
      watched = watched_;
    }
    // `stop` cleared the record between the generation check and this copy.
    if (!watched) break;
    if (status == ConnectionStatus::connected) {
      if (auto reason = co_await check(*watched)) co_await declare_lost(generation, std::move(*reason));
    } else if (status == ConnectionStatus::lost) {
      co_await try_reconnect(generation);
    }
    // connecting, error, disconnected: someone else is at work on the link; look again later.
  }
}

asio::awaitable<std::optional<std::string>> LinkWatch::check(const Watched& watched) {
  if (adapter_->link_lost()) co_return adapter_->link_lost_reason();
  // Looking for the device costs the adapter nothing: no command goes to it while it is idle.
  if (!is_network_port(watched.port)) {
    std::error_code ec;
    if (!fs::exists(watched.port, ec))
      co_return "The adapter's port " + watched.port + " is gone: it was unplugged.";
  }
  co_return std::nullopt;
}

asio::awaitable<void> LinkWatch::declare_lost(std::uint64_t generation, std::string reason) {
  const auto bus = co_await adapter_->current_bus();
  {
    const std::lock_guard lock(mutex_);
    // A `stop` or new `watch` during the await above means this loss belongs to an old connection,
    // so nothing is recorded or closed.
    if (generation != generation_ || !watched_) co_return;
    // The bus is kept so `try_reconnect` can put the adapter back on the network it was on.
    watched_->bus = bus;
    watched_->lost_reason = reason;
  }
  adapter_->trace("Connection lost: " + reason);
  co_await adapter_->set_status(ConnectionStatus::lost);
  co_await adapter_->close_port();
}

std::optional<std::string> LinkWatch::find_port(const Watched& watched) {
  // A network address cannot be checked on disk, so every pass simply tries it again.
  if (is_network_port(watched.port)) return watched.port;
  std::error_code ec;
  if (fs::exists(watched.port, ec)) return watched.port;
  if (!watched.usb_serial) return std::nullopt;
  ELM327Adapter::PortLister lister;
  {
    const std::lock_guard lock(mutex_);
    lister = port_lister_;
  }
  auto ports = lister();
  if (!ports) return std::nullopt;
  for (const auto& p : *ports) {
    // The serial number finds the same adapter under a new device name, for example ttyUSB0 coming
    // back as ttyUSB1.
    if (p.serial_number == watched.usb_serial) return p.port_name;
  }
  return std::nullopt;
}

asio::awaitable<bool> LinkWatch::try_reconnect(std::uint64_t generation) {
  std::optional<Watched> watched;
  {
    const std::lock_guard lock(mutex_);
    watched = watched_;
  }
  if (!watched) co_return false;
  const auto port = find_port(*watched);
  if (!port) co_return false;
  auto opened = co_await adapter_->reconnect(*port, watched->bus);
  if (!opened) {
    adapter_->trace("Reconnecting at " + *port + " failed: " + opened.error().message());
    co_return false;
  }
  {
    const std::lock_guard lock(mutex_);
    // The adapter may already be open here, but the status is not set to connected.
    if (generation != generation_ || !watched_) {
      co_return false;  // the user disconnected meanwhile; `reconnect` left the status alone
    }
    // Later `check` calls then look for the device at the path it came back at.
    watched_->port = *port;
    watched_->lost_reason.reset();
    ++reconnects_;
  }
  co_await adapter_->set_status(ConnectionStatus::connected);
  adapter_->trace("Reconnected at " + *port);
  co_return true;
}

}  // namespace kestrune::obd::elm327
