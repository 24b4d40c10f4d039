#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace kestrune::util {

// Threads for work that blocks (file system calls), so the async workers never wait on a disk.
boost::asio::thread_pool& blocking_pool();

// Runs `work` on a blocking worker and resumes the caller on its own executor with the result.
// The result type must be default-constructible (the runtime needs a placeholder for it).
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> run_blocking(Work work) {
  using Result = std::invoke_result_t<Work>;
  co_return co_await boost::asio::co_spawn(
      blocking_pool(),
      [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); },
      boost::asio::use_awaitable);
}

}  // namespace kestrune::util
