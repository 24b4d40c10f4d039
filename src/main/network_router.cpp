#include "main/network_router.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "obd/module_table.hpp"

namespace kestrune {

namespace asio = boost::asio;
using obd::OBDError;
using obd::Result;

NetworkRouter::Lease& NetworkRouter::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    router_ = std::exchange(other.router_, nullptr);
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void NetworkRouter::Lease::release() {
  if (auto* router = std::exchange(router_, nullptr)) router->release_shared();
  gate_.unlock();
}

void NetworkRouter::release_shared() {
  const std::lock_guard lock(mutex_);
  if (holders_ > 0) --holders_;
}

asio::awaitable<NetworkRouter::CANBus> NetworkRouter::network_of(const std::string& module) {
  if (const auto* known = obd::find_module(module)) co_return *obd::elm327::parse_bus(known->network);
  const auto current = co_await adapter_->current_bus();
  co_return current.value_or(CANBus::HighSpeed);
}

namespace {

// The holds on the other network end when their commands do; the one being granted looks again
// every few milliseconds (a move itself takes a hundred or more).
asio::awaitable<void> pause() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<Result<NetworkRouter::Lease>> NetworkRouter::hold(CANBus bus) {
  auto gate = co_await gate_.lock();
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (holders_ > 0 && held_ == bus) {
        ++holders_;
        co_return Lease(this, {});
      }
      if (holders_ == 0) break;
    }
    co_await pause();
  }
  // Nobody holds the adapter and nobody can start to: it is ours to move. Without an adapter,
  // the answers are sample data, which live on no network.
  const auto current = co_await adapter_->current_bus();
  const bool samples = co_await adapter_->serves_samples();
  if (!samples && current != bus) {
    auto moved = co_await adapter_->switch_bus(bus);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    moves_.fetch_add(1);
  }
  const std::lock_guard lock(mutex_);
  holders_ = 1;
  held_ = bus;
  co_return Lease(this, {});
}

asio::awaitable<Result<NetworkRouter::Lease>> NetworkRouter::hold_module(const std::string& module) {
  const CANBus bus = co_await network_of(module);
  co_return co_await hold(bus);
}

asio::awaitable<NetworkRouter::Lease> NetworkRouter::hold_exclusive() {
  auto gate = co_await gate_.lock();
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (holders_ == 0) break;
    }
    co_await pause();
  }
  co_return Lease(nullptr, std::move(gate));
}

}  // namespace kestrune
