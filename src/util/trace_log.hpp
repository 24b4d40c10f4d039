#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::util {

// The adapter exchange of the running session: every line sent and received, with its time
// (milliseconds, UTC) and the network selected when it went. The newest `capacity` lines are
// kept in memory, in a ring whose size never grows past it; with `write_through` they also go to
// a rotating set of files, written by a background thread, so that a slow disk costs lines in
// the file (counted, with a notice where they are missing), never time in the exchange.
class TraceLog {
 public:
  static constexpr std::size_t kDefaultCapacity = 50'000;

  struct Files {
    std::filesystem::path folder;
    std::string stem = "adapter-trace";   // adapter-trace.log, adapter-trace.1.log, ...
    std::uintmax_t max_bytes = 4u << 20;  // per file
    unsigned keep = 4;                    // files in all, the current one included
  };

  explicit TraceLog(std::size_t capacity = kDefaultCapacity);
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Keeps one line. `network` is "HS-CAN", "MS-CAN" or empty (none selected).
  void add(std::string_view network, std::string_view text);

  // From now on, every line also goes to `files.folder` (made when missing). A second call
  // moves the writing to the new folder. Answers the reason when the folder cannot be used.
  std::optional<std::string> write_through(Files files);

  // The kept lines, oldest first, each as it is written to the file:
  // "2026-12-17T23:28:15.123Z HS-CAN TX: 0100".
  std::vector<std::string> lines() const;

  // Lines added since the start (kept or pushed out of the ring).
  std::uint64_t total() const;

  // Waits up to `limit` for the file writer to write what was added before the call.
  bool flush(std::chrono::milliseconds limit);

  // The line as `lines()` gives it.
  static std::string format(std::chrono::system_clock::time_point at, std::string_view network,
                            std::string_view text);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::util
