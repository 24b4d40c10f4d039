/*
 * Tests the ELM327 adapter's command exchange against a scripted pseudo-terminal. Each test builds
 * a Bench whose script maps every command the responder receives to timed answer steps, then
 * checks the cleaned lines, the error kind, message and hint, and the traffic the responder
 * recorded. The responder's command list and its timestamped received/answered events show what
 * went out, in what order and how far apart. The adapter's stats show whether it ever waited on
 * purpose.
 */
#include <gtest/gtest.h>

#include "obd/elm327/adapter.hpp"
#include "support/pty_responder.hpp"
#include "support/run_async.hpp"

namespace kestrune::obd::elm327 {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::PtyResponder;
using Lines = std::vector<std::string>;
using Steps = std::vector<PtyResponder::Step>;

// An adapter on a scripted pty, with debug output off unless a test wants the trace.
struct Bench {
  // The port is opened at 38400 here and a failed open throws, so every test body starts with an
  // open port and no connect handshake.
  explicit Bench(PtyResponder::Script script, bool debug = false)
      : responder(std::move(script)), adapter(runtime.executor(), std::nullopt, debug) {
    auto opened = runtime.run(adapter.open_port(responder.path(), 38400));
    if (!opened) throw std::runtime_error(opened.error().message());
  }
  Result<Lines> send(std::string command) { return runtime.run(adapter.send_command(std::move(command))); }
  Result<Lines> send_at(std::string command, unsigned attempts) {
    return runtime.run(adapter.send_at_command(std::move(command), attempts));
  }

  // Declaration order matters: the runtime must exist before the adapter takes its executor, and
  // the responder before its path is opened in the constructor body.
  test::AsyncRuntime runtime{2};
  PtyResponder responder;
  ELM327Adapter adapter;
};

// A single answer step; with the default zero delay it is written as soon as the command arrives.
Steps answer(const Lines& lines, std::chrono::milliseconds delay = {}) {
  return {PtyResponder::answer(lines, delay)};
}

TEST(Exchange, AnswersCleanedLinesWithTheEchoRemoved) {
  Bench bench([](const std::string& cmd) -> Steps {
    // The adapter's echo line, the blank line and the prompt are all stripped, leaving the one
    // data line.
    if (cmd == "0100") return {{"0100\r41 00 BE 3F A8 13\r\r>"}};  // echo still on
    // A multi-frame answer arrives in two writes 30 ms apart; the "0:"/"1:"/"2:" frame prefixes
    // are removed and the "014" length line is kept.
    if (cmd == "0902") {
      return {{"014\r0: 49 02 01 31 46 54\r"},
              {"1: 46 57 31 45 35 30 50\r2: 46 41 31 32 33 34 35\r\r>", 30ms}};
    }
    return answer({"NO DATA"});
  });
  EXPECT_EQ(bench.send("0100"), Lines{"41 00 BE 3F A8 13"});
  // The first exchange on a fresh port drains what the device may have sent before; after
  // an answer that ended with its prompt, nothing waits on purpose.
  const auto waited_before = bench.adapter.stats().deliberate_wait;
  EXPECT_EQ(bench.send("0902"),
            (Lines{"014", "49 02 01 31 46 54", "46 57 31 45 35 30 50", "46 41 31 32 33 34 35"}));
  EXPECT_EQ(bench.send("22DE01"), Lines{"NO DATA"});  // adapter messages are lines, not errors
  EXPECT_EQ(bench.responder.commands(), (Lines{"0100", "0902", "22DE01"}));
  EXPECT_EQ(bench.adapter.stats().deliberate_wait, waited_before) << "the clean path never waits on purpose";
}

TEST(Exchange, SilentAdapterTimesOut) {
  // The script never answers, so only the 300 ms time-out can end the exchange.
  Bench bench([](const std::string&) { return Steps{}; });
  bench.adapter.set_timeout_ms(300);
  const auto result = bench.send("0100");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), OBDError::Kind::Timeout);
  EXPECT_EQ(result.error().message(), "Timeout waiting for response from 0100");
  EXPECT_EQ(result.error().hint(),
            "Communication timeout. Check adapter connection and vehicle ignition state.");
}

TEST(Exchange, TextWithoutPromptThenPauseIsTheAnswer) {
  // No prompt ever comes: the text followed by silence is taken as the whole answer.
  Bench bench([](const std::string&) { return Steps{{"41 0D 32\r"}}; });
  EXPECT_EQ(bench.send("010D"), Lines{"41 0D 32"});
}

TEST(Exchange, LateBytesOfAFailedExchangeAreDrainedBeforeTheNext) {
  Bench bench([](const std::string& cmd) -> Steps {
    // At 250 ms the send gives up. The 200 ms sleep below reaches about 450 ms, so the answer sent
    // at 400 ms is already buffered and must be drained, which shows as a deliberate wait.
    if (cmd == "0100") return answer({"41 00 BE 3F A8 13"}, 400ms);  // arrives after the time-out
    return answer({"41 0C 0B B8"});
  });
  bench.adapter.set_timeout_ms(250);
  ASSERT_FALSE(bench.send("0100"));
  bench.adapter.set_timeout_ms(2000);
  std::this_thread::sleep_for(200ms);  // the late answer is now waiting in the buffer
  EXPECT_EQ(bench.send("010C"), Lines{"41 0C 0B B8"});
  EXPECT_GT(bench.adapter.stats().deliberate_wait, 0ns);
}

// An adapter owes a prompt for every line: an answer that comes after its command gave up is
// read and dropped before the next command goes out, never taken as that command's answer.
TEST(Exchange, ALateAnswerNeverBecomesTheNextCommandsAnswer) {
  Bench bench([](const std::string& cmd) -> Steps {
    // The prompt comes about 600 ms after 0100 and the send gives up at 300 ms. ATSP7 must still
    // get its own "OK", not the late "41 00" line.
    if (cmd == "0100") return {{"SEARCHING...\r"}, {"41 00 BE 3F A8 13\r\r>", 600ms}};
    // With a 3000 ms time-out, the 1500 ms pause ends the answer while the prompt is still owed.
    // That prompt is drained before ATSP6 goes out.
    if (cmd == "0902") return {{"49 02 01 31\r"}, {"\r>", 1500ms}};  // text, a pause, then the prompt
    return answer({"OK"});
  });
  bench.adapter.set_timeout_ms(300);
  ASSERT_FALSE(bench.send("0100"));  // gave up while the adapter was still searching
  bench.adapter.set_timeout_ms(3000);
  EXPECT_EQ(bench.send("ATSP7"), Lines{"OK"});
  EXPECT_EQ(bench.send("0902"), Lines{"49 02 01 31"});  // the pause ended it, the prompt is owed
  EXPECT_EQ(bench.send("ATSP6"), Lines{"OK"});
  EXPECT_EQ(bench.responder.commands(), (Lines{"0100", "ATSP7", "0902", "ATSP6"}));
}

TEST(Exchange, EmptyCommandIsRefusedWithoutSending) {
  Bench bench([](const std::string&) { return answer({"OK"}); });
  // Refused before any write, so the responder's log holds only the later ATI.
  const auto result = bench.send("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Invalid response: Empty command");
  EXPECT_EQ(bench.send("ATI"), Lines{"OK"});
  EXPECT_EQ(bench.responder.commands(), Lines{"ATI"});
}

TEST(Exchange, NoPortGivesAdapterNotConnected) {
  test::AsyncRuntime runtime;
  // No port was ever opened, unlike a Bench; both the plain and the AT path must report
  // AdapterNotConnected.
  ELM327Adapter adapter(runtime.executor(), std::nullopt, false);
  EXPECT_FALSE(runtime.run(adapter.is_connected()));
  for (auto result :
       {runtime.run(adapter.send_command("0100")), runtime.run(adapter.send_at_command("ATZ", 1))}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), OBDError::Kind::AdapterNotConnected);
    EXPECT_EQ(result.error().message(), "Adapter not connected");
    EXPECT_EQ(result.error().hint(), "Click 'Connect Adapter' to establish connection first.");
  }
}

TEST(Exchange, UnpluggedAdapterFailsInsteadOfAnsweringNothing) {
  Bench bench([](const std::string&) { return answer({"OK"}); });
  ASSERT_TRUE(bench.send("ATI"));
  bench.responder.unplug();
  bench.adapter.set_timeout_ms(2000);
  const auto result = bench.send("ATI");
  ASSERT_FALSE(result);
  // Either kind is accepted, depending on whether the loss is seen as a closed device or a serial
  // error.
  EXPECT_TRUE(result.error().kind() == OBDError::Kind::AdapterDisconnected ||
              result.error().kind() == OBDError::Kind::SerialPortError)
      << result.error().message();
}

TEST(AtCommand, RefusalsAreRetriedWithGrowingPauses) {
  int calls = 0;
  // Attempts one and two get "?", the third gets "OK". The gaps between received commands show
  // pauses of at least 100 ms, then 200 ms.
  Bench bench([&](const std::string&) { return ++calls < 3 ? answer({"?"}) : answer({"OK"}); });
  EXPECT_EQ(bench.send_at("ATSP6", 3), Lines{"OK"});

  std::vector<std::chrono::steady_clock::time_point> received;
  for (const auto& e : bench.responder.events()) {
    if (e.kind == PtyResponder::Event::Kind::received) received.push_back(e.at);
  }
  ASSERT_EQ(received.size(), 3u);
  EXPECT_GE(received[1] - received[0], 100ms);
  EXPECT_GE(received[2] - received[1], 200ms);
}

TEST(AtCommand, ErrorLinesCountAsFailures) {
  // Each refusal line fails the command after exactly the two allowed attempts; the refusal itself
  // is kept in payload()[1].
  for (const std::string refusal : {"?", "ERROR", "CAN ERROR", "BUS ERROR"}) {
    Bench bench([&](const std::string&) { return answer({refusal}); });
    const auto result = bench.send_at("ATSPB", 2);
    ASSERT_FALSE(result) << refusal;
    EXPECT_EQ(result.error().kind(), OBDError::Kind::InvalidResponse);
    EXPECT_EQ(result.error().message(), "Invalid response: AT command failed: ATSPB");
    EXPECT_EQ(result.error().payload()[1], refusal);
    EXPECT_EQ(bench.responder.commands().size(), 2u) << refusal;
  }
}

TEST(AtCommand, LastTimeoutIsAnsweredAfterEveryAttempt) {
  // Debug output is on, so every attempt's failure is logged before the final Timeout is returned.
  Bench bench([](const std::string&) { return Steps{}; }, true);
  bench.adapter.set_timeout_ms(150);
  testing::internal::CaptureStdout();
  const auto result = bench.send_at("ATZ", 2);
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), OBDError::Kind::Timeout);
  EXPECT_NE(trace.find("[ELM327] TX: ATZ\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[ELM327] AT command attempt 1/2 failed: Timeout waiting for response from ATZ\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("[ELM327] AT command attempt 2/2 failed:"), std::string::npos) << trace;
}

TEST(Exchange, TraceShowsTransmitRawAndReceivedLines) {
  Bench bench([](const std::string&) { return answer({"12.6V"}); }, true);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(bench.send("ATRV"));
  // The raw count of 8 bytes is the five characters of "12.6V" plus two carriage returns and the
  // prompt.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ELM327] TX: ATRV\n"
            "[ELM327] RAW (8 bytes): 31 32 2E 36 56 0D 0D 3E\n"
            "[ELM327] RX: 12.6V\n");
}

TEST(Exchange, ConcurrentCommandsBothAnswerWithoutInterleaving) {
  Bench bench([](const std::string& cmd) -> Steps {
    // Each answer comes in two parts with a pause, so an interleaved write would show.
    return {{cmd + " PART1\r", 20ms}, {cmd + " PART2\r\r>", 20ms}};
  });
  std::vector<std::future<Result<Lines>>> pending;
  const Lines commands = {"0100", "0105", "010C", "010D", "ATRV", "0902"};
  // All six start at once; the events must then alternate received/answered for the same command,
  // proving each exchange finished before the next began.
  for (const auto& c : commands) pending.push_back(bench.runtime.start(bench.adapter.send_command(c)));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(pending[i].get(), (Lines{commands[i] + " PART1", commands[i] + " PART2"}));
  }
  const auto events = bench.responder.events();
  ASSERT_EQ(events.size(), 2 * commands.size());
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].kind, PtyResponder::Event::Kind::received);
    EXPECT_EQ(events[i + 1].kind, PtyResponder::Event::Kind::answered);
    EXPECT_EQ(events[i].command, events[i + 1].command)
        << "a command was sent before the previous answer ended";
  }
}

}  // namespace
}  // namespace kestrune::obd::elm327
