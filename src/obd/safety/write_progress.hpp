#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::obd::safety {

// What a write in progress is doing, for an interface that shows it while the write runs.
struct WriteProgress {
  enum class Step { backup, session, write, verify };
  std::string module_id;
  Step step = Step::backup;
  std::optional<std::uint8_t> block;  // the block being written
  std::size_t blocks_done = 0;
  std::size_t blocks_total = 0;
};

constexpr std::string_view step_name(WriteProgress::Step step) {
  switch (step) {
    case WriteProgress::Step::backup:
      return "backup";
    case WriteProgress::Step::session:
      return "session";
    case WriteProgress::Step::write:
      return "write";
    case WriteProgress::Step::verify:
      return "verify";
  }
  return "write";
}

// The current write's progress. Read without the safety manager's lock, which the write holds
// from start to end; its own lock is a leaf, held for a copy only.
class WriteProgressBoard {
 public:
  void post(WriteProgress progress) {
    const std::lock_guard lock(mutex_);
    current_ = std::move(progress);
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    current_.reset();
  }
  std::optional<WriteProgress> current() const {
    const std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<WriteProgress> current_;
};

}  // namespace kestrune::obd::safety
