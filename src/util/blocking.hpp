#pragma once

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

namespace kestrune::util {

// Threads for work that blocks (file system calls), so the async workers never wait on a disk.
boost::asio::thread_pool& blocking_pool();

// Blocking work handed out and not yet handed back: the hand-back wakes a thread of the caller's
// execution context from the blocking worker, after the caller may already have its result. An
// execution context that was given blocking work is destroyed only once this is back at zero.
std::atomic<std::size_t>& blocking_handovers();
void wait_for_blocking_handovers();

// Runs `work` on a blocking worker and resumes the caller on its own executor with the result
// (an exception thrown by `work` is rethrown there). The result type must be
// default-constructible. Not a coroutine itself: g++ 12 mishandles function objects with
// captures that are coroutine parameters.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> run_blocking(Work work) {
  using Result = std::invoke_result_t<Work>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(std::exception_ptr, Result)>(
      [](auto handler, Work job) {
        blocking_handovers().fetch_add(1, std::memory_order_relaxed);
        boost::asio::post(blocking_pool(), [handler = std::move(handler), job = std::move(job)]() mutable {
          std::exception_ptr failure;
          Result result{};
          try {
            result = job();
          } catch (...) {
            failure = std::current_exception();
          }
          auto executor = boost::asio::get_associated_executor(handler);
          boost::asio::dispatch(
              executor, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                std::move(handler)(failure, std::move(result));
              });
          blocking_handovers().fetch_sub(1, std::memory_order_release);
        });
      },
      boost::asio::use_awaitable, std::move(work));
}

}  // namespace kestrune::util
