#include "util/async_mutex.hpp"

#include <boost/asio/error.hpp>

namespace kestrune::util {

AsyncMutex::~AsyncMutex() {
  // Waiters still queued belong to coroutines that will never run again; dropping their
  // handlers destroys those coroutine frames.
  std::list<std::unique_ptr<Waiter>> orphans;
  {
    std::lock_guard lock(mutex_);
    orphans.swap(waiters_);
  }
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return {};
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  std::unique_ptr<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the first waiter: the lock never looks free in between,
    // so a newcomer cannot overtake the queue.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->complete({}, Guard(this));
}

void AsyncMutex::cancel(std::uint64_t id) {
  std::unique_ptr<Waiter> cancelled;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if ((*it)->id == id) {
        cancelled = std::move(*it);
        waiters_.erase(it);
        break;
      }
    }
  }
  // Not found: the lock was already granted; the Guard in flight carries it.
  if (cancelled) cancelled->complete(boost::asio::error::operation_aborted, Guard());
}

}  // namespace kestrune::util
