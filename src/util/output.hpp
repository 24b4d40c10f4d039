#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune::util {

// Text for a file descriptor (standard output, standard error) that no caller ever waits to
// write. A caller appends its line to a bounded buffer under a short lock; one background
// thread does the blocking writes. A slow or absent reader costs lines, never time: when the
// buffer is full a line is dropped and counted, and once the writer takes the buffer again it
// writes one notice with the count where the lines are missing.
//
// The writer writes to the descriptor itself, so it follows a redirection of that number (dup2),
// and opens nothing a child could inherit. It neither keeps the process alive nor is joined:
// destroying the queue ends the writer and drops what it has not written (flush first to keep
// it); a writer blocked on a reader that never reads ends with the process. The descriptor must
// stay open while the queue lives.
class OutputQueue {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

  // `name` says in the drop notice whose reader is slow ("standard output").
  OutputQueue(int fd, std::string name, std::size_t capacity = kDefaultCapacity);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Hands over one line made of `parts`, written together as given (the caller ends it with
  // '\n'). Never waits on the reader; answers false when the line was dropped.
  bool push(std::initializer_list<std::string_view> parts);

  // Waits until everything handed over before the call (and the notice of lines dropped before
  // it) is written, or until `limit` passes; answers whether it was written. A descriptor that
  // failed counts as written: nothing more will be.
  bool flush(std::chrono::milliseconds limit);

  // Lines dropped so far, because the buffer was full or the descriptor failed.
  std::uint64_t dropped() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The program's standard output and standard error, each made on first use and never destroyed
// (lines may come from any thread until the very end). At a normal exit they get a bounded wait
// for their writers to finish, then the process ends whatever the readers do.
OutputQueue& standard_output();
OutputQueue& standard_error();

// Waits up to `limit` in all for the standard streams made so far to be written, e.g. before
// replacing the process image with exec, which drops whatever is still queued.
void flush_standard_streams(std::chrono::milliseconds limit);

}  // namespace kestrune::util
