#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/bus.hpp"
#include "obd/error.hpp"
#include "util/async_mutex.hpp"

namespace kestrune {

// Which network the adapter is on, decided by the core alone. A command that talks to a module
// holds a lease on that module's network for its whole run: commands on the same network run
// side by side, a command for the other network waits until they are done and then moves the
// adapter, and nothing can move it under a lease. Leases are granted in the order they were
// asked for, so a module on the other network is never starved by a stream of reads.
class NetworkRouter {
 public:
  using CANBus = obd::elm327::CANBus;

  // Ends the hold when destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept
        : router_(std::exchange(other.router_, nullptr)), gate_(std::move(other.gate_)) {}
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    void release();

   private:
    friend class NetworkRouter;
    Lease(NetworkRouter* router, util::AsyncMutex::Guard gate) : router_(router), gate_(std::move(gate)) {}
    NetworkRouter* router_ = nullptr;  // a shared hold on one network
    util::AsyncMutex::Guard gate_;     // a hold of the whole adapter
  };

  explicit NetworkRouter(std::shared_ptr<obd::elm327::ELM327Adapter> adapter)
      : adapter_(std::move(adapter)) {}

  // The network a module is reached on: the module table's; for an address the table does not
  // know, the network the adapter is on (the user's own choice), HS-CAN when none is selected.
  boost::asio::awaitable<CANBus> network_of(const std::string& module);

  // Puts the adapter on `bus` (once every hold on the other network has ended) and keeps it
  // there until the lease ends. Fails when the adapter cannot be moved (not connected, lost).
  boost::asio::awaitable<obd::Result<Lease>> hold(CANBus bus);
  // As hold, on the module's network.
  boost::asio::awaitable<obd::Result<Lease>> hold_module(const std::string& module);
  // The adapter to one command alone, which may move it freely (identifying the vehicle, the
  // user's own choice of network); granted once every other hold has ended.
  boost::asio::awaitable<Lease> hold_exclusive();

  // How many times a hold moved the adapter to the other network.
  std::uint64_t moves() const { return moves_.load(); }

 private:
  void release_shared();

  std::shared_ptr<obd::elm327::ELM327Adapter> adapter_;
  // Taken by whoever is being granted a hold: in order of asking, and for the whole of an
  // exclusive hold.
  util::AsyncMutex gate_;
  std::mutex mutex_;  // over the two below
  unsigned holders_ = 0;
  CANBus held_ = CANBus::HighSpeed;
  std::atomic<std::uint64_t> moves_{0};
};

}  // namespace kestrune
