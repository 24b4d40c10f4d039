#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrune::util {

// A fair asynchronous lock: waiters are granted the lock strictly in the order they asked,
// and a waiting coroutine is suspended, holding no thread.
//
// The grant travels inside the completion as a `Guard`, so a grant that races a
// cancellation (for example a time-out on the wait) is released when the discarded
// result is destroyed instead of leaking the lock.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return mutex_ != nullptr; }
    void unlock() {
      if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  using Signature = void(boost::system::error_code, Guard);

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();

  // Completes with a Guard that owns the lock, or operation_aborted when cancelled while waiting.
  template <typename CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, Signature>(
        [this](auto handler) { initiate(std::move(handler)); }, token);
  }

  boost::asio::awaitable<Guard> lock() { return async_lock(boost::asio::use_awaitable); }

  // Takes the lock only when it is free and nobody waits for it.
  Guard try_lock();

  // Number of coroutines suspended in async_lock (for diagnostics and tests).
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::uint64_t id = 0;
    virtual ~Waiter() = default;
    virtual void complete(boost::system::error_code ec, Guard guard) = 0;
  };

  // Keeps the handler's execution context alive while the handler waits in the queue.
  template <typename Executor>
  static auto track_work(Executor executor) {
    return boost::asio::prefer(std::move(executor), boost::asio::execution::outstanding_work.tracked);
  }

  template <typename Handler>
  struct WaiterFor final : Waiter {
    using HandlerExecutor = boost::asio::associated_executor_t<Handler, boost::asio::system_executor>;

    explicit WaiterFor(Handler&& h)
        : handler(std::move(h)),
          work(track_work(HandlerExecutor(
              boost::asio::get_associated_executor(handler, boost::asio::system_executor{})))) {}
    void complete(boost::system::error_code ec, Guard guard) override {
      auto ex = boost::asio::get_associated_executor(handler, boost::asio::system_executor{});
      boost::asio::post(ex, [h = std::move(handler), ec, g = std::move(guard)]() mutable {
        std::move(h)(ec, std::move(g));
      });
    }
    Handler handler;
    decltype(track_work(std::declval<HandlerExecutor>())) work;
  };

  struct CancelWaiter {
    AsyncMutex* mutex;
    std::uint64_t id;
    void operator()(boost::asio::cancellation_type type) const {
      if (type != boost::asio::cancellation_type::none) mutex->cancel(id);
    }
  };

  template <typename Handler>
  void initiate(Handler handler) {
    std::unique_lock lock(mutex_);
    if (!locked_) {
      locked_ = true;
      lock.unlock();
      WaiterFor<Handler>(std::move(handler)).complete({}, Guard(this));
      return;
    }
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    const std::uint64_t id = ++next_id_;
    if (slot.is_connected()) slot.template emplace<CancelWaiter>(this, id);
    auto waiter = std::make_unique<WaiterFor<Handler>>(std::move(handler));
    waiter->id = id;
    waiters_.push_back(std::move(waiter));
  }

  void unlock();
  void cancel(std::uint64_t id);

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::uint64_t next_id_ = 0;
  std::list<std::unique_ptr<Waiter>> waiters_;
};

// A value that is only reached while holding its AsyncMutex.
template <typename T>
class AsyncGuarded {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncGuarded;
    Access(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <typename... Args>
  explicit AsyncGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  boost::asio::awaitable<Access> lock() { co_return Access(co_await mutex_.lock(), &value_); }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace kestrune::util
