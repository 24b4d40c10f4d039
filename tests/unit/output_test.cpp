#include "util/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::util {
namespace {

using namespace std::chrono_literals;

// Generous bounds that only turn a hang into a failure; nothing here measures speed.
constexpr auto kHangGuard = 60s;

// Runs `work` on a thread of its own that nothing joins, so that a hang shows as a future that is
// never ready rather than as a test that never ends.
template <class Work>
std::future<std::invoke_result_t<Work>> detached(Work work) {
  std::packaged_task<std::invoke_result_t<Work>()> task(std::move(work));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

// A pipe whose write end is given to the queue under test.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end_ = fds[0];
    write_end_ = fds[1];
  }
  ~Pipe() {
    close_read_end();
    close_write_end();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int write_end() const { return write_end_; }
  void close_write_end() { close(write_end_); }
  void close_read_end() { close(read_end_); }

  // Reads until the write end is closed, on a thread of its own.
  std::future<std::string> drain() {
    return detached([fd = read_end_] {
      std::string text;
      char chunk[4096];
      for (;;) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }

 private:
  static void close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int read_end_ = -1;
  int write_end_ = -1;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The count of a drop notice line, or nothing when the line is not one.
std::optional<std::uint64_t> dropped_in_notice(const std::string& line, const std::string& name) {
  const std::string head = "[kestrune] ";
  const std::string tail = " dropped: the reader of " + name + " is slow";
  if (!line.starts_with(head) || !line.ends_with(tail)) return std::nullopt;
  return std::stoull(line.substr(head.size()));
}

TEST(OutputQueue, AReaderThatNeverReadsCostsLinesNotTimeAndTheDropsAreReported) {
  Pipe pipe;
  constexpr std::size_t kCapacity = 64 * 1024;
  std::optional<OutputQueue> queue(std::in_place, pipe.write_end(), "the test pipe", kCapacity);

  // Far more than the pipe and the queue hold together, while nobody reads.
  std::string line(100, 'x');
  line.back() = '\n';
  constexpr std::size_t kPushes = 40'000;
  auto pushing = detached([&] {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < kPushes; ++i) kept += queue->push({line}) ? 1 : 0;
    return kept;
  });
  ASSERT_EQ(pushing.wait_for(kHangGuard), std::future_status::ready) << "a push waited on the reader";
  const std::size_t kept = pushing.get();
  EXPECT_LT(kept, kPushes);
  EXPECT_GE(kept, kCapacity / line.size()) << "lines are dropped only once the queue is full";
  EXPECT_EQ(queue->dropped(), kPushes - kept);

  // Once the reader reads, every kept line arrives whole, followed by the count of the rest.
  auto reading = pipe.drain();
  EXPECT_TRUE(queue->flush(std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard)));
  queue.reset();
  pipe.close_write_end();  // the reader sees the end
  ASSERT_EQ(reading.wait_for(kHangGuard), std::future_status::ready);
  const auto lines = lines_of(reading.get());
  std::size_t whole = 0;
  std::uint64_t reported = 0;
  for (const auto& seen : lines) {
    if (seen == std::string(99, 'x')) {
      ++whole;
    } else {
      const auto count = dropped_in_notice(seen, "the test pipe");
      ASSERT_TRUE(count) << "unexpected line: " << seen;
      reported += *count;
    }
  }
  EXPECT_EQ(whole, kept);
  EXPECT_EQ(reported, kPushes - kept);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(dropped_in_notice(lines.back(), "the test pipe")) << "the drops came after every kept line";
}

TEST(OutputQueue, LinesFromManyThreadsArriveWholeAndInTheirOrder) {
  Pipe pipe;
  std::optional<OutputQueue> queue(std::in_place, pipe.write_end(), "the test pipe");
  auto reading = pipe.drain();

  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&queue, t] {
        for (int i = 0; i < kLines; ++i) {
          const std::string number = std::to_string(i);
          queue->push({"thread ", std::to_string(t), " line ", number, "\n"});
        }
      });
    }
  }
  EXPECT_TRUE(queue->flush(std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard)));
  EXPECT_EQ(queue->dropped(), 0u);
  queue.reset();
  pipe.close_write_end();
  ASSERT_EQ(reading.wait_for(kHangGuard), std::future_status::ready);

  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines_of(reading.get())) {
    int thread = -1;
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &number), 2) << line;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    EXPECT_EQ(number, next[thread]++) << line;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// A reader that leaves ends the writing, not the process (no SIGPIPE), and nothing waits.
TEST(OutputQueue, AReaderThatLeavesCostsTheLinesAndNothingElse) {
  Pipe pipe;
  OutputQueue queue(pipe.write_end(), "the test pipe");
  pipe.close_read_end();

  constexpr std::size_t kPushes = 1000;
  auto pushing = detached([&] {
    for (std::size_t i = 0; i < kPushes; ++i) queue.push({"a line nobody will read\n"});
    return queue.flush(std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard));
  });
  ASSERT_EQ(pushing.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(pushing.get());
  EXPECT_EQ(queue.dropped(), kPushes);
}

}  // namespace
}  // namespace kestrune::util
