// Modules that answer "response pending" first, and what the adapter makes of answers that come late:
// inside its timer, after its prompt, or while it monitors the bus.
#include <gtest/gtest.h>

#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

using std::chrono::milliseconds;

// The PCM (7E0) answers its reads (service 22) with 7F 22 78 at once and the data `delay` later.
struct SlowPcm : AdapterFixture {
  explicit SlowPcm(milliseconds delay, AdapterOptions options = {}) : AdapterFixture(options) {
    quiet();
    send("ATSH7E0");
    EXPECT_TRUE(vehicle.set_response_pending(0x7E0, ResponsePending{{0x22}, delay}));
  }

  // One command as a host that reads the whole answer sends it: the clock moves on to the prompt.
  Reply play(std::string_view line) {
    auto r = reply(line);
    now += r.duration();
    return r;
  }
};

// Each chunk with the time it leaves, counted from the command.
std::vector<std::pair<long, std::string>> timeline(const Reply& r) {
  std::vector<std::pair<long, std::string>> out;
  milliseconds at{0};
  for (const auto& c : r.chunks) {
    at += c.delay;
    out.emplace_back(at.count(), c.bytes);
  }
  return out;
}

// The modules answer 5 ms after the request; with ATAT0 ATSTFF the adapter's timer is 1044 ms, with
// ATAT0 alone 205 ms, with adaptive timing (ATAT1) 35 ms after an answer. The final answer comes at 305 ms.
TEST(SimResponsePending, FinalAnswerIsInTheAnswerOnlyWhileTheAdapterListens) {
  struct Case {
    const char* name;
    std::vector<const char*> setup;
    const char* request;
    std::string expected;
    long prompt_at;
    AdapterOptions options{};
  };
  const std::vector<Case> cases{
      {"within the timer", {"ATAT0", "ATSTFF"}, "22F18B", "7F 22 78\r62 F1 8B 23 11 05\r\r>", 305 + 1044},
      {"after the timer", {"ATAT0"}, "22F18B", "7F 22 78\r\r>", 5 + 205},
      {"adaptive timing waits less", {"ATSTFF"}, "22F18B", "7F 22 78\r\r>", 5 + 35},
      {"a count of one ends at the notice", {"ATAT0", "ATSTFF"}, "22F18B1", "7F 22 78\r\r>", 5},
      {"a count of two takes the final",
       {"ATAT0", "ATSTFF"},
       "22F18B2",
       "7F 22 78\r62 F1 8B 23 11 05\r\r>",
       305},
      {"counting frames", {"ATAT0", "ATSTFF"}, "22F18B1", "7F 22 78\r\r>", 5, {.count_frames = true}},
      {"long final, flow control while listening",
       {"ATAT0", "ATSTFF"},
       "22F190",
       "7F 22 78\r014\r0: 62 F1 90 31 46 54\r1: 46 57 31 45 35 30 50\r2: 46 41 31 32 33 34 35\r\r>",
       305 + 1044},
      {"a refusal stays a refusal", {"ATAT0", "ATSTFF"}, "22ABCD", "7F 22 78\r7F 22 31\r\r>", 305 + 1044},
      {"other services answer at once", {"ATAT0", "ATSTFF"}, "0105", "41 05 82\r\r>", 5 + 1044},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowPcm a(milliseconds{300}, c.options);
    for (const auto* line : c.setup) a.send(line);
    const auto r = a.reply(c.request);
    EXPECT_EQ(r.text(), c.expected);
    EXPECT_EQ(r.duration(), milliseconds{c.prompt_at});
  }
}

// A host that reads while the answer comes sees the notice first and the data when the module sent it.
TEST(SimResponsePending, EachLineLeavesWhenItsFrameCame) {
  SlowPcm a(milliseconds{300});
  a.send("ATAT0");
  a.send("ATSTFF");
  using Line = std::pair<long, std::string>;
  EXPECT_EQ(timeline(a.reply("22F18B")),
            (std::vector<Line>{{5, "7F 22 78\r"}, {305, "62 F1 8B 23 11 05\r"}, {1349, "\r>"}}));
  const auto vin = timeline(a.reply("22F190"));
  ASSERT_EQ(vin.size(), 6u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(vin[i].first, 305) << vin[i].second;
}

// The module acts on the request at once: only its answer waits.
TEST(SimResponsePending, WriteTakesEffectThoughItsAnswerComesAfterThePrompt) {
  AdapterFixture a;
  a.quiet();
  a.ms_can();
  a.send("ATSH726");
  ASSERT_TRUE(a.vehicle.set_response_pending(0x726, ResponsePending{{0x2E, 0x10}, milliseconds{300}}));
  EXPECT_EQ(a.send("10031"), "7F 10 78\r\r>");
  EXPECT_EQ(a.send("2EDE012A0A8BBF"), "7F 2E 78\r\r>");
  EXPECT_EQ(a.block(0x726, 1), (Bytes{0x2A, 0x0A, 0x8B, 0xBF}));
}

// A late answer is on the bus whether or not the adapter listens: the next request hears it when it
// comes within that request's timer.
TEST(SimResponsePending, LateAnswerLandsInTheNextRequestsAnswer) {
  SlowPcm a(milliseconds{300});
  EXPECT_EQ(a.play("22F18B").text(), "7F 22 78\r\r>");
  a.now += milliseconds{250};  // the final answer comes 15 ms after the next answer
  EXPECT_EQ(a.reply("0105").text(), "41 05 82\r62 F1 8B 23 11 05\r\r>");
}

// After the notice and the prompt, ATMA shows the frames that pass the receive filter as they come; of a
// long answer only the first frame, as nobody sends flow control.
TEST(SimMonitor, ShowsTheLateFinalAnswerAsItComes) {
  struct Case {
    const char* name;
    const char* request;
    std::vector<const char*> setup;
    const char* expected;
  };
  for (const auto& c : {
           Case{"single frame", "22F18B", {}, "62 F1 8B 23 11 05\r"},
           Case{"first frame only", "22F190", {}, "014\r0: 62 F1 90 31 46 54\r"},
           Case{"headers", "22F18B", {"ATH1"}, "7E8 06 62 F1 8B 23 11 05\r"},
           Case{"filtered to its sender", "22F18B", {"ATCRA7E8"}, "62 F1 8B 23 11 05\r"},
           Case{"filtered out", "22F18B", {"ATCRA7E9"}, ""},
           Case{"automatic receive again", "22F18B", {"ATCRA7E9", "ATAR"}, "62 F1 8B 23 11 05\r"},
       }) {
    SCOPED_TRACE(c.name);
    SlowPcm a(milliseconds{300});
    EXPECT_EQ(a.play(c.request).text(), "7F 22 78\r\r>");  // the prompt at 40 ms
    for (const auto* line : c.setup) EXPECT_EQ(a.send(line), "OK\r\r>") << line;
    const auto monitor = a.reply("ATMA");
    EXPECT_TRUE(monitor.endless);
    EXPECT_TRUE(monitor.interruptible);
    EXPECT_EQ(monitor.text(), c.expected);
    if (!monitor.chunks.empty()) {
      EXPECT_EQ(monitor.chunks.front().delay, milliseconds{305 - 40});
    }
  }
}

TEST(SimMonitor, FramesBeforeItAreLost) {
  SlowPcm a(milliseconds{300});
  a.play("22F18B");
  a.now += milliseconds{300};
  EXPECT_EQ(a.send("ATE1"), "OK\r\r>");
  EXPECT_EQ(a.send("ATMA"), "ATMA\r") << "the echo, then nothing: the answer went by at 305 ms";
}

// Past two seconds the module repeats its notice every two seconds until the answer is ready.
TEST(SimMonitor, LongDelayRepeatsTheNotice) {
  struct Case {
    long delay;
    std::vector<std::pair<long, std::string>> lines;  // counted from the request
  };
  const std::string notice = "7F 22 78\r";
  const std::string data = "62 F1 8B 23 11 05\r";
  for (const auto& c : {Case{4500, {{2005, notice}, {4005, notice}, {4505, data}}},
                        Case{4000, {{2005, notice}, {4005, data}}}, Case{2000, {{2005, data}}}}) {
    SCOPED_TRACE(c.delay);
    SlowPcm a(milliseconds{c.delay});
    const auto start = a.now;
    EXPECT_EQ(a.play("22F18B").text(), "7F 22 78\r\r>");
    auto lines = timeline(a.reply("ATMA"));
    for (auto& [at, line] : lines) at += (a.now - start) / milliseconds{1};
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace kestrune::sim::test
