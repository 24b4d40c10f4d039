#pragma once

#include <spdlog/spdlog.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "obd/elm327/adapter.hpp"
#include "obd/uds/services.hpp"

namespace kestrune::obd::safety {

namespace detail {

inline std::string what(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail

// Keeps a module's extended session open while a write runs: whenever the steps of the write
// leave the module without a request for `interval`, it sends tester present. Runs on the
// writer's executor, so its state needs no lock.
class SessionKeeper {
 public:
  SessionKeeper(std::shared_ptr<elm327::ELM327Adapter> adapter, std::string module,
                std::chrono::milliseconds interval, const boost::asio::any_io_executor& executor)
      : state_(std::make_shared<State>(std::move(adapter), std::move(module), interval, executor)) {
    boost::asio::co_spawn(executor, run(state_), [state = state_](std::exception_ptr failure) {
      if (failure)
        spdlog::error("Keeping the extended session on 0x{} open failed: {}", state->module,
                      detail::what(failure));
      state->finished = true;
      state->done.cancel();
    });
  }

  void touch() { state_->last = std::chrono::steady_clock::now(); }

  // Stops sending and waits until a request already on its way has finished.
  boost::asio::awaitable<void> stop() {
    state_->stopping = true;
    state_->timer.cancel();
    while (!state_->finished) {
      state_->done.expires_at(std::chrono::steady_clock::time_point::max());
      co_await state_->done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

 private:
  struct State {
    State(std::shared_ptr<elm327::ELM327Adapter> a, std::string m, std::chrono::milliseconds i,
          const boost::asio::any_io_executor& executor)
        : adapter(std::move(a)), module(std::move(m)), interval(i), timer(executor), done(executor) {}
    std::shared_ptr<elm327::ELM327Adapter> adapter;
    std::string module;
    std::chrono::milliseconds interval;
    boost::asio::steady_timer timer;
    boost::asio::steady_timer done;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool stopping = false;
    bool finished = false;
  };

  static boost::asio::awaitable<void> run(std::shared_ptr<State> state) {
    while (!state->stopping) {
      state->timer.expires_at(state->last + state->interval);
      co_await state->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (state->stopping) break;
      if (std::chrono::steady_clock::now() - state->last < state->interval)
        continue;  // the write spoke to it meanwhile
      state->adapter->trace("Keeping the extended session on 0x" + state->module + " open (tester present)");
      auto answer = co_await state->adapter->try_send_can_frame(state->module, uds::tester_present());
      if (!answer) state->adapter->trace("Tester present failed: " + answer.error().message());
      state->last = std::chrono::steady_clock::now();
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace kestrune::obd::safety
