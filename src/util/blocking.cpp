/*
 * Holds the process-wide blocking pool of two threads and the count of hand-backs still
 * outstanding, each created on its first use.
 */
#include "util/blocking.hpp"

#include <thread>

namespace kestrune::util {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

std::atomic<std::size_t>& blocking_handovers() {
  static std::atomic<std::size_t> count{0};
  return count;
}

void wait_for_blocking_handovers() {
  while (blocking_handovers().load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace kestrune::util
