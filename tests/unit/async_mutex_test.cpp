/*
 * Tests AsyncMutex and AsyncGuarded. They check that the lock is granted strictly in arrival
 * order, that a waiting coroutine suspends instead of blocking its thread, and that a cancelled
 * wait leaves the queue without ever keeping the lock. They also check that guarded data is
 * reached only through the lock. Most tests drive a single io_context by hand with poll and run,
 * so the order of events is fixed. The race test uses a two-thread AsyncRuntime, so grants and
 * cancellations really overlap.
 */
#include "util/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/run_async.hpp"

namespace kestrune::util {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Suspends the calling coroutine on its own executor for d. The tests use it to hold a lock across
// a real suspension point.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncMutex, GrantsInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  // The lock is taken synchronously first, so every spawned coroutine has to queue instead of one
  // of them getting it at once.
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder.owns_lock());

  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          order.push_back(i);
          co_await sleep_for(1ms);  // still held across a suspension
        },
        asio::detached);
  }
  io.poll();  // every waiter is now queued
  EXPECT_EQ(mutex.waiting(), 8u);
  EXPECT_FALSE(mutex.try_lock().owns_lock()) << "a newcomer must not overtake the queue";
  // Releasing hands the lock to waiter 0. Each guard is released only when its coroutine ends
  // after its 1 ms sleep, and that release passes the lock to the next waiter in line.
  holder.unlock();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Once run returns, every guard has been destroyed, so the lock must be free again.
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(AsyncMutex, WaiterHoldsNoThread) {
  // One thread only: if the waiter blocked it, the other coroutines could never run.
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> events;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        events.push_back("holder locked");
        co_await sleep_for(20ms);
        events.push_back("holder releases");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        events.push_back("waiter locked");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await sleep_for(5ms);
        EXPECT_EQ(mutex.waiting(), 1u);
        events.push_back("bystander ran");
      },
      asio::detached);
  io.run();
  // The holder sleeps 20 ms while the bystander wakes at 5 ms and sees exactly one queued waiter.
  // "holder releases" is recorded before the holder's guard is destroyed, so the waiter can only
  // lock after it.
  EXPECT_EQ(events,
            (std::vector<std::string>{"holder locked", "bystander ran", "holder releases", "waiter locked"}));
}

TEST(AsyncMutex, CancelledWaitLeavesQueueAndGrantRaceNeverLeaks) {
  test::AsyncRuntime runtime(2);
  AsyncMutex mutex;
  // The holder releases at about the moment the waiter's time limit passes, so grants and
  // cancellations race; whichever wins, the lock must end up free.
  for (int round = 0; round < 200; ++round) {
    runtime.run([&]() -> asio::awaitable<void> {
      auto holder = co_await mutex.lock();
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(
          ex,
          [&mutex, h = std::move(holder), round]() mutable -> asio::awaitable<void> {
            co_await sleep_for(std::chrono::milliseconds(round % 3));
            h.unlock();
          },
          asio::detached);
      asio::steady_timer limit(ex, std::chrono::milliseconds(round % 3));
      // wait_for_one cancels whichever operation is still pending once the other completes. A lock
      // that wins yields an owning guard, dropped when this coroutine ends; a lock that loses must
      // report an error and an empty guard.
      auto [order, lock_error, guard, timer_error] =
          co_await asio::experimental::make_parallel_group(mutex.async_lock(asio::deferred),
                                                           limit.async_wait(asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)order;
      (void)timer_error;
      if (lock_error) {
        EXPECT_FALSE(guard.owns_lock());
      }
    }());
    // Wait for the releasing coroutine, then the lock must be free.
    bool free = false;
    // Tries for about a second at 1 ms steps. A successful try_lock returns a guard that is
    // dropped at once, so the lock is left free for the next round. waiting() of zero then shows
    // that a cancelled waiter left the queue.
    for (int tries = 0; tries < 1000 && !free; ++tries) {
      free = mutex.try_lock().owns_lock();
      if (!free) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(free) << "round " << round;
    EXPECT_EQ(mutex.waiting(), 0u);
  }
}

TEST(AsyncGuarded, GivesAccessOnlyUnderTheLock) {
  asio::io_context io;
  AsyncGuarded<int> value(41);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The access object works like a pointer to the int for as long as it lives, so this turns
        // 41 into 42 under the lock.
        auto access = co_await value.lock();
        *access += 1;
      },
      asio::detached);
  io.run();
  // run returned because it ran out of work. Without restart, the second run would return at once
  // without running the reader.
  io.restart();
  int seen = 0;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { seen = *co_await value.lock(); }, asio::detached);
  io.run();
  EXPECT_EQ(seen, 42);
}

}  // namespace
}  // namespace kestrune::util
