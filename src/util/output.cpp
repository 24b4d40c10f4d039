#include "util/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrune::util {

using namespace std::chrono_literals;

struct OutputQueue::State {
  State(int descriptor, std::string queue_name, std::size_t bytes)
      : fd(descriptor), name(std::move(queue_name)), capacity(bytes) {}

  const int fd;
  const std::string name;
  const std::size_t capacity;

  std::mutex mutex;
  std::condition_variable work;     // the writer waits on it for lines, drops or the end
  std::condition_variable written;  // flush waits on it
  std::string pending;              // lines handed over, not yet taken by the writer
  std::uint64_t pending_lines = 0;
  std::size_t in_flight = 0;  // bytes the writer took and is writing
  std::uint64_t dropped_since_notice = 0;
  std::uint64_t dropped_total = 0;
  std::uint64_t handed = 0;   // lines handed over so far, kept or dropped
  std::uint64_t settled = 0;  // of those, the ones whose bytes (or drop notice) are written
  bool writer_waiting = false;
  bool failed = false;   // no descriptor, or a write failed: nothing more is written
  bool closing = false;  // the queue is gone: the writer ends
};

namespace {

// Buffers up to this size are kept between batches; larger ones, left by a burst, are freed.
constexpr std::size_t kKeptBuffer = 64 * 1024;

std::string drop_notice(std::uint64_t count, std::string_view name) {
  return "[kestrune] " + std::to_string(count) + (count == 1 ? " output line" : " output lines") +
         " dropped: the reader of " + std::string(name) + " is slow\n";
}

// Blocking write of all of `text`; false when the descriptor fails (the reader is gone).
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the descriptor non-blocking: wait until it takes bytes again.
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

void run_writer(const std::shared_ptr<OutputQueue::State>& state) {
  // No signal is handled here. With SIGPIPE blocked, a write to a pipe whose reader left fails
  // with EPIPE instead of ending the process.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);

  std::string batch;
  std::unique_lock lock(state->mutex);
  for (;;) {
    while (state->pending.empty() && state->dropped_since_notice == 0 && !state->closing) {
      state->writer_waiting = true;
      state->work.wait(lock);
    }
    state->writer_waiting = false;
    if (state->closing) break;

    // Take everything: the lines dropped so far came after all of these and before any line
    // handed over later, so their notice goes right after them.
    batch.swap(state->pending);
    const auto lines = std::exchange(state->pending_lines, 0);
    state->in_flight = batch.size();
    const auto dropped = std::exchange(state->dropped_since_notice, 0);
    const auto settles = state->handed;
    lock.unlock();

    if (dropped != 0) batch += drop_notice(dropped, state->name);
    const bool ok = write_all(state->fd, batch);
    batch.clear();
    if (batch.capacity() > kKeptBuffer) std::string().swap(batch);  // a burst's memory goes back

    lock.lock();
    state->in_flight = 0;
    state->settled = settles;
    if (!ok) {
      state->failed = true;
      state->dropped_total += lines + state->pending_lines;
      state->pending.clear();
      state->pending.shrink_to_fit();
      state->pending_lines = 0;
      state->settled = state->handed;
    }
    state->written.notify_all();
    if (!ok) break;
  }
}

}  // namespace

OutputQueue::OutputQueue(int fd, std::string name, std::size_t capacity)
    : state_(std::make_shared<State>(fd, std::move(name), capacity)) {
  // A program started with the descriptor closed has nowhere to write.
  if (::fcntl(fd, F_GETFD) < 0) {
    state_->failed = true;
    return;
  }
  try {
    std::thread([state = state_] { run_writer(state); }).detach();
  } catch (const std::system_error&) {
    state_->failed = true;
  }
}

OutputQueue::~OutputQueue() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_one();
}

bool OutputQueue::push(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const auto part : parts) size += part.size();
  bool wake = false;
  bool kept = false;
  {
    const std::lock_guard lock(state_->mutex);
    ++state_->handed;
    if (state_->failed) {
      ++state_->dropped_total;
    } else if (state_->pending.size() + state_->in_flight + size > state_->capacity) {
      ++state_->dropped_since_notice;
      ++state_->dropped_total;
    } else {
      for (const auto part : parts) state_->pending.append(part);
      ++state_->pending_lines;
      kept = true;
    }
    wake = std::exchange(state_->writer_waiting, false) && !state_->failed;
  }
  if (wake) state_->work.notify_one();
  return kept;
}

bool OutputQueue::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  const auto target = state_->handed;
  return state_->written.wait_for(lock, limit, [&] { return state_->failed || state_->settled >= target; });
}

std::uint64_t OutputQueue::dropped() const {
  const std::lock_guard lock(state_->mutex);
  return state_->dropped_total;
}

namespace {

// Long enough for a reader that is merely slow to get the last lines; short enough that a
// reader that never reads does not hold up the end.
constexpr auto kExitFlushLimit = 1000ms;

std::array<std::atomic<OutputQueue*>, 2> made_streams{};
std::once_flag flush_at_exit_registered;  // one bounded wait at exit for both streams

void flush_at_exit() {
  flush_standard_streams(kExitFlushLimit);
}

// A standard stream's queue, never destroyed: a union does not destroy its member.
template <std::size_t Index>
OutputQueue& standard_stream(int fd, const char* name) {
  union Holder {
    Holder(int descriptor, const char* queue_name) : queue(descriptor, queue_name) {}
    ~Holder() {}
    OutputQueue queue;
  };
  static Holder holder(fd, name);
  static const bool registered = [] {
    made_streams[Index].store(&holder.queue);
    std::call_once(flush_at_exit_registered, [] { std::atexit(flush_at_exit); });
    return true;
  }();
  (void)registered;
  return holder.queue;
}

}  // namespace

OutputQueue& standard_output() {
  return standard_stream<0>(STDOUT_FILENO, "standard output");
}

OutputQueue& standard_error() {
  return standard_stream<1>(STDERR_FILENO, "standard error");
}

void flush_standard_streams(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& made : made_streams) {
    OutputQueue* const queue = made.load();
    if (queue == nullptr) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    queue->flush(std::max(left, std::chrono::milliseconds{0}));
  }
}

}  // namespace kestrune::util
