#pragma once

#include <spdlog/spdlog.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "util/blocking.hpp"
#include "util/output.hpp"

namespace kestrune::test {

// An io_context run by a small pool of threads for the life of a test, as in the application.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned threads = 2) : work_(io_.get_executor()) {
    // The logging registry is built on first use inside the (uninstrumented) logging library;
    // built here, before the workers start, no worker races another to build it.
    (void)spdlog::default_logger_raw();
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~AsyncRuntime() {
    // A blocking worker may still be waking this context's threads as it hands back a result
    // the test already has.
    util::wait_for_blocking_handovers();
    work_.reset();
    io_.stop();
  }
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& io() { return io_; }

  // Runs a coroutine on its own strand and waits for its result, and for the trace it printed to
  // be written out (the output writer is a thread of its own): a test that captures standard
  // output reads it right after.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto done = start(std::move(task));
    done.wait();
    util::flush_standard_streams(kOutputWait);
    return done.get();
  }

  // Only a bound: the test's reader of standard output always reads.
  static constexpr std::chrono::seconds kOutputWait{30};

  // Starts a coroutine on its own strand; the future holds its result.
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task), boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::jthread> threads_;
};

}  // namespace kestrune::test
