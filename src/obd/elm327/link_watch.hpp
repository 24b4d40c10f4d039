#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "obd/elm327/adapter.hpp"

namespace kestrune::obd::elm327 {

// What the link watch knows of the connection, for the interface.
struct LinkState {
  ConnectionStatus status = ConnectionStatus::disconnected;
  std::optional<std::string> port;
  std::optional<CANBus> bus;
  std::optional<std::string> lost_reason;
  std::uint64_t reconnects = 0;  // automatic reconnections since start
};

// Watches the adapter's link while a connection stands: a failed exchange (end of file, an I/O
// error, several silent answers) or the device disappearing while idle makes the connection
// "lost" within a second; the port is closed and every vehicle command answers "Adapter not
// connected". While lost, it waits for an adapter at the same port (or the same USB serial
// number at another one), connects to it and puts it back on the network it was on.
class LinkWatch : public std::enable_shared_from_this<LinkWatch> {
 public:
  struct Timing {
    std::chrono::milliseconds interval{500};  // how often the link is looked at
  };

  LinkWatch(std::shared_ptr<ELM327Adapter> adapter, Timing timing);
  explicit LinkWatch(std::shared_ptr<ELM327Adapter> adapter) : LinkWatch(std::move(adapter), Timing{}) {}

  // Starts watching the connection just made at `port` (after a successful connect).
  void watch(std::string port);
  // The user disconnected: nothing is watched or reconnected until the next `watch`.
  void stop();
  boost::asio::awaitable<LinkState> state();

  // Swaps the port listing (tests stand in for the system's).
  void set_port_lister(ELM327Adapter::PortLister lister);

 private:
  struct Watched {
    std::string port;
    std::optional<std::string> usb_serial;
    std::optional<CANBus> bus;
    std::optional<std::string> lost_reason;
  };

  boost::asio::awaitable<void> run(std::uint64_t generation);
  // Why the link is gone, if it is.
  boost::asio::awaitable<std::optional<std::string>> check(const Watched& watched);
  boost::asio::awaitable<void> declare_lost(std::uint64_t generation, std::string reason);
  boost::asio::awaitable<bool> try_reconnect(std::uint64_t generation);
  std::optional<std::string> find_port(const Watched& watched);
  bool current(std::uint64_t generation) const;

  std::shared_ptr<ELM327Adapter> adapter_;
  Timing timing_;
  ELM327Adapter::PortLister port_lister_ = list_ports;
  mutable std::mutex mutex_;  // leaf lock over what follows, never held across a wait
  std::uint64_t generation_ = 0;
  std::optional<Watched> watched_;
  std::uint64_t reconnects_ = 0;
};

}  // namespace kestrune::obd::elm327
