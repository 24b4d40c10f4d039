/*
 * Keeps the newest exchange lines in an in-memory ring and, once write_through names a folder,
 * also queues each line for one background thread that writes size-limited, rotated files. add,
 * lines, total, flush and the writer share one State under one mutex: add fills the ring and the
 * pending list, the writer swaps the pending list out and writes it with the lock released, and
 * flush waits on the handed and settled counters. Lines past kPendingLimit are only counted, and
 * the writer turns that count into one notice line. Destruction lets the writer drain what is
 * pending, then joins it.
 */
#include "util/trace_log.hpp"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrune::util {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::chrono::system_clock::time_point at;
  std::string network;
  std::string text;
};

// Lines handed to the file writer and not yet taken: past this, lines are dropped (and counted)
// rather than held without bound behind a slow disk.
constexpr std::size_t kPendingLimit = 100'000;

}  // namespace

struct TraceLog::State {
  // A capacity of 0 becomes 1, so the modulo in add never divides by zero.
  explicit State(std::size_t lines) : capacity(lines == 0 ? 1 : lines) { ring.reserve(capacity); }

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::vector<Entry> ring;  // grows to `capacity`, then `next` goes round
  std::size_t next = 0;
  std::uint64_t total = 0;

  // The file writer's part, under the same lock.
  std::condition_variable work;
  std::condition_variable written;
  std::vector<Entry> pending;
  std::uint64_t dropped = 0;
  // flush compares a snapshot of handed with settled; dropped lines count in both, so flush never
  // waits for a write that will not come.
  std::uint64_t handed = 0;   // lines handed to the writer (or dropped)
  std::uint64_t settled = 0;  // of those, written or dropped
  std::optional<Files> files;
  bool closing = false;
  std::thread writer;
};

namespace {

fs::path numbered(const TraceLog::Files& files, unsigned n) {
  return files.folder / (n == 0 ? files.stem + ".log" : files.stem + "." + std::to_string(n) + ".log");
}

// adapter-trace.2.log -> .3 (the oldest dropped), .1 -> .2, the current one -> .1.
void rotate(const TraceLog::Files& files) {
  std::error_code ec;
  // With one file kept or none there is nothing to shift: the current file is deleted so writing
  // starts again in an empty one.
  if (files.keep <= 1) {
    fs::remove(numbered(files, 0), ec);
    return;
  }
  fs::remove(numbered(files, files.keep - 1), ec);
  // Shifting from the highest number down frees each name before it is reused; errors go to ec and
  // are ignored, since early on most of these files do not exist yet.
  for (unsigned n = files.keep - 1; n > 0; --n) fs::rename(numbered(files, n - 1), numbered(files, n), ec);
}

class FileWriter {
 public:
  ~FileWriter() { close(); }

  // One whole line (with its '\n'): a file is turned over before a line that would take it past
  // its size, so every file holds whole lines.
  void write_line(const TraceLog::Files& files, std::string_view line) {
    if (file_ && folder_ != files.folder) close();
    // bytes_ > 0 lets a line larger than max_bytes go into an empty file instead of rotating
    // before every line; with 10 bytes left, a 20-byte line rotates first and the new file starts
    // at 20 bytes.
    if (file_ && bytes_ > 0 && bytes_ + line.size() > files.max_bytes) {
      close();
      rotate(files);
    }
    if (!file_) open(files);
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    bytes_ += line.size();
  }

  void sync() {
    if (file_) std::fflush(file_);
  }

  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    bytes_ = 0;
  }

 private:
  void open(const TraceLog::Files& files) {
    const auto path = numbered(files, 0);
    // "e": not inherited by a program this one starts.
    file_ = std::fopen(path.c_str(), "ae");
    if (!file_) return;
    folder_ = files.folder;
    std::error_code ec;
    // Starting from the existing size makes a file kept from an earlier run rotate at the same
    // limit; a size that cannot be read counts as 0.
    const auto size = fs::file_size(path, ec);
    bytes_ = ec ? 0 : size;
  }

  std::FILE* file_ = nullptr;
  fs::path folder_;
  std::uintmax_t bytes_ = 0;
};

void run_writer(const std::shared_ptr<TraceLog::State>& state) {
  FileWriter out;
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->work.wait(lock, [&] { return state->closing || !state->pending.empty() || state->dropped > 0; });
    // Closing ends the loop only when nothing is pending, so the destructor's join waits until the
    // last lines are written.
    if (state->pending.empty() && state->dropped == 0 && state->closing) break;
    // The list and the count are taken under the lock and written after unlocking, so add never
    // waits on the disk.
    auto batch = std::exchange(state->pending, {});
    const auto dropped = std::exchange(state->dropped, 0);
    const auto files = state->files;
    lock.unlock();
    if (files) {
      if (dropped > 0) {
        out.write_line(*files, TraceLog::format(std::chrono::system_clock::now(), "",
                                                "[" + std::to_string(dropped) +
                                                    " lines dropped here: the disk was slow]") +
                                   '\n');
      }
      for (const auto& e : batch) out.write_line(*files, TraceLog::format(e.at, e.network, e.text) + '\n');
      out.sync();
    }
    lock.lock();
    state->settled += batch.size() + dropped;
    state->written.notify_all();
  }
  // On exit every handed line counts as settled, releasing any flush still waiting.
  state->settled = state->handed;
  state->written.notify_all();
}

}  // namespace

TraceLog::TraceLog(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

TraceLog::~TraceLog() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_all();
  if (state_->writer.joinable()) state_->writer.join();
}

void TraceLog::add(std::string_view network, std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  ++s.total;
  // Until the ring is full lines are appended; then the slot at next is reused. With capacity 3,
  // a, b, c fill it, d overwrites a and next becomes 1, so lines() reads b, c, d.
  if (s.ring.size() < s.capacity) {
    s.ring.push_back({now, std::string(network), std::string(text)});
  } else {
    auto& slot = s.ring[s.next];
    slot.at = now;
    slot.network.assign(network);
    slot.text.assign(text);
    s.next = (s.next + 1) % s.capacity;
  }
  if (!s.files) return;
  ++s.handed;
  // The line is still kept in the ring and counted as handed, only not queued.
  if (s.pending.size() >= kPendingLimit) {
    ++s.dropped;
  } else {
    s.pending.push_back({now, std::string(network), std::string(text)});
  }
  s.work.notify_one();
}

std::optional<std::string> TraceLog::write_through(Files files) {
  std::error_code ec;
  fs::create_directories(files.folder, ec);
  if (ec) return "Cannot make the trace folder " + files.folder.string() + ": " + ec.message();
  const std::lock_guard lock(state_->mutex);
  state_->files = std::move(files);
  if (!state_->writer.joinable()) state_->writer = std::thread([state = state_] { run_writer(state); });
  return std::nullopt;
}

std::vector<std::string> TraceLog::lines() const {
  std::vector<Entry> copy;
  std::size_t start = 0;
  {
    const std::lock_guard lock(state_->mutex);
    copy = state_->ring;
    start = copy.size() < state_->capacity ? 0 : state_->next;
  }
  std::vector<std::string> out;
  out.reserve(copy.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const auto& e = copy[(start + i) % copy.size()];
    out.push_back(format(e.at, e.network, e.text));
  }
  return out;
}

std::uint64_t TraceLog::total() const {
  const std::lock_guard lock(state_->mutex);
  return state_->total;
}

bool TraceLog::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  const auto target = state_->handed;
  // Lines added after the call raise handed but not target, so they do not lengthen the wait;
  // answers false when limit passes first.
  return state_->written.wait_for(lock, limit, [&] { return state_->settled >= target; });
}

std::string TraceLog::format(std::chrono::system_clock::time_point at, std::string_view network,
                             std::string_view text) {
  // ms = 1234 gives seconds = 1 and the fraction ".234Z".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  const auto n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[16];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  std::string line(stamp, n);
  line += millis;
  line += ' ';
  line += network.empty() ? std::string_view("-") : network;
  line += ' ';
  line += text;
  return line;
}

}  // namespace kestrune::util
