// How the adapter prints: echo, line ends, spaces, headers, multi-frame answers, prompts and timing.
#include <gtest/gtest.h>

#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

using std::chrono::milliseconds;

// Echo repeats the line exactly as typed, lowercase and space included. ATE0's own reply is still
// echoed because echo was on when that line arrived; only the next line comes back without it.
TEST(SimFormat, EchoIsOnUntilAte0AndRepeatsTheLineAsTyped) {
  AdapterFixture a;
  EXPECT_EQ(a.send("at i"), "at i\rELM327 v1.5\r\r>");
  EXPECT_EQ(a.send("ATE0"), "ATE0\rOK\r\r>");
  EXPECT_EQ(a.send("ATI"), "ELM327 v1.5\r\r>");
}

TEST(SimFormat, LineFeedsFollowEveryCarriageReturnWithAtl1) {
  AdapterFixture a;
  a.quiet();
  a.send("ATL1");
  // With ATL1, every carriage return in the reply gains a line feed, including the one of the
  // blank line before the prompt.
  EXPECT_EQ(a.send("ATSH7E0"), "OK\r\n\r\n>");
  EXPECT_EQ(a.send("0105"), "41 05 82\r\n\r\n>");
}

TEST(SimFormat, ResetBannerComesAfterADelayAndRestoresDefaults) {
  AdapterFixture a;
  a.quiet();
  a.send("ATH1");
  const auto reset = a.reply("ATZ");
  // The reset reply opens with two carriage returns before the banner. reply() also records how
  // long the reply took, so the banner's delay can be checked.
  EXPECT_EQ(reset.text(), "\r\rELM327 v1.5\r\r>");
  EXPECT_GE(reset.duration(), milliseconds{300});
  EXPECT_EQ(a.send("ATI"), "ATI\rELM327 v1.5\r\r>") << "echo is back on";
  EXPECT_EQ(a.send("ATDPN"), "ATDPN\rA0\r\r>") << "protocol back to automatic";
}

// Request answers under each spaces/headers combination; the PCM's coolant PID 05 is a constant 90 C.
TEST(SimFormat, SingleFrameWithAndWithoutSpacesAndHeaders) {
  struct Case {
    const char* spaces;
    const char* headers;
    const char* expected;
  };
  // With headers, the 7E8 line carries the length byte 03, which counts the three answer bytes 41
  // 05 82. 0x82 is 130, and less this PID's offset of 40 that gives the 90 C. ATS0 drops every
  // space, including the one after the header.
  for (const auto& c :
       {Case{"ATS1", "ATH0", "41 05 82\r\r>"}, Case{"ATS0", "ATH0", "410582\r\r>"},
        Case{"ATS1", "ATH1", "7E8 03 41 05 82\r\r>"}, Case{"ATS0", "ATH1", "7E803410582\r\r>"}}) {
    // Each case gets a fresh fixture, so one case's spaces and headers settings cannot carry into
    // the next.
    AdapterFixture a;
    a.quiet();
    a.send("ATSH7E0");
    a.send(c.spaces);
    a.send(c.headers);
    EXPECT_EQ(a.send("0105"), c.expected) << c.spaces << " " << c.headers;
  }
}

TEST(SimFormat, MultiFrameAnswerHasByteCountAndIndexedLines) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7DF");
  // Without headers, the first line is the answer's length in hex: 014 is 20 bytes, split 6 + 7 +
  // 7 over lines indexed 0, 1 and 2. Twenty bytes fill the three lines exactly, so no padding
  // shows.
  EXPECT_EQ(a.send("0902"),
            "014\r"
            "0: 49 02 01 31 46 54\r"
            "1: 46 57 31 45 35 30 50\r"
            "2: 46 41 31 32 33 34 35\r\r>");
  a.send("ATS0");
  EXPECT_EQ(a.send("0902"), "014\r0:490201314654\r1:46573145353050\r2:46413132333435\r\r>");
}

TEST(SimFormat, MultiFrameWithHeadersShowsRawFramesWithPci) {
  AdapterFixture a;
  a.quiet();
  a.send("ATH1");
  a.send("ATSH7E0");
  // With headers, the count line and the indices disappear and each frame shows its PCI byte. 10
  // 14 opens a first frame of 0x14 bytes; 21 and 22 are consecutive frames 1 and 2.
  EXPECT_EQ(a.send("0902"),
            "7E8 10 14 49 02 01 31 46 54\r"
            "7E8 21 46 57 31 45 35 30 50\r"
            "7E8 22 46 41 31 32 33 34 35\r\r>");
}

// A 123-byte answer takes a first frame and 17 consecutive frames: indices 0-F then 0, 1 again (sequence
// numbers 1-F, 0, 1 with headers), and the last frame shows its padding.
TEST(SimFormat, LongAnswerFramesPastSixteen) {
  auto profile = default_profile();
  std::string text;
  // The text is 120 letters cycling A to Z. With the three-byte prefix 62 F1 A0, the answer is 123
  // = 0x7B bytes.
  for (int i = 0; i < 120; ++i) text += static_cast<char>('A' + i % 26);
  profile.modules[0].dids[0xF1A0] = DidValue{DidValue::Kind::text, Bytes(text.begin(), text.end()), {}};
  // 0x62 is the read service 0x22 plus 0x40 for a positive reply; the DID follows it.
  Bytes message{0x62, 0xF1, 0xA0};
  message.insert(message.end(), text.begin(), text.end());

  for (const bool headers : {false, true}) {
    AdapterFixture a(AdapterOptions{}, profile);
    a.quiet();
    a.send("ATSH7E0");
    if (headers) a.send("ATH1");
    std::vector<std::string> lines;
    const auto answer = a.send("22F1A0");
    // The answer is split at carriage returns, and splitting stops at the first empty line, so
    // neither the blank line nor the prompt reaches lines.
    for (std::size_t at = 0, cr; (cr = answer.find('\r', at)) != std::string::npos && cr > at; at = cr + 1)
      lines.push_back(answer.substr(at, cr - at));
    // The first frame holds 6 bytes, leaving 117. Those need 17 consecutive frames of 7 (119
    // bytes), making 18 frames, plus the byte count line when headers are off.
    ASSERT_EQ(lines.size(), headers ? 18u : 19u) << answer;

    Bytes data;
    std::string indices;
    if (!headers) {
      EXPECT_EQ(lines.front(), "07B") << "byte count line";
    }
    for (std::size_t i = headers ? 0 : 1; i < lines.size(); ++i) {
      const auto& line = lines[i];
      std::string hex;
      if (headers) {
        ASSERT_TRUE(line.starts_with("7E8 ")) << line;
        hex = line.substr(4);
      } else {
        ASSERT_EQ(line.substr(1, 2), ": ") << line;
        // Only one hex digit is kept per index, so the 17th consecutive frame wraps back to 0.
        indices += line[0];
        hex = line.substr(3);
      }
      auto bytes = *parse_hex_loose(hex);
      if (headers) {
        // PCI: 10 7B, then 21..2F, 20, 21; every frame shows all eight bytes.
        ASSERT_EQ(bytes.size(), 8u) << line;
        // Line i is consecutive frame i, and its sequence number wraps at 16: i = 16 gives 0x20
        // and i = 17 gives 0x21.
        const std::uint8_t pci = i == 0 ? 0x10 : static_cast<std::uint8_t>(0x20 | (i & 0x0F));
        EXPECT_EQ(bytes[0], pci) << line;
        // The PCI is stripped: two bytes (10 7B) from the first frame and one from each
        // consecutive frame.
        bytes.erase(bytes.begin(), bytes.begin() + (i == 0 ? 2 : 1));
      } else {
        // The first frame line (i = 1) carries 6 bytes and every other line carries 7, the last
        // included, so its padding shows here too.
        ASSERT_EQ(bytes.size(), i == 1 ? 6u : 7u) << line;
      }
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
    if (!headers) {
      EXPECT_EQ(indices, "0123456789ABCDEF01");
    }
    // 6 + 17 * 7 gives 125 bytes: the 123 answer bytes and 2 bytes of padding, which must be
    // zeros.
    ASSERT_EQ(data.size(), 6u + 17 * 7);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 123), message);
    EXPECT_EQ(Bytes(data.begin() + 123, data.end()), Bytes(2, 0x00)) << "padding of the last frame";
  }
}

TEST(SimFormat, DlcIsShownWithAtd1AndHeaders) {
  AdapterFixture a;
  a.quiet();
  a.send("ATH1");
  a.send("ATD1");
  a.send("ATSH7E0");
  // The DLC 4 counts the length byte 03 and the three answer bytes.
  EXPECT_EQ(a.send("0105"), "7E8 4 03 41 05 82\r\r>");
}

TEST(SimFormat, UnknownCommandsAndMalformedRequestsAnswerQuestionMark) {
  AdapterFixture a;
  a.quiet();
  for (const char* bad : {"ATXYZ", "ATSH12", "ATSPD", "ATST", "01G0", "0", "ATPB1200", "010C0"}) {
    EXPECT_EQ(a.send(bad), "?\r\r>") << bad;
  }
}

TEST(SimFormat, AcceptedSettingsAnswerOk) {
  AdapterFixture a;
  a.quiet();
  for (const char* good :
       {"ATAT0", "ATAT2", "ATST64", "ATCAF0", "ATCAF1", "ATSH 7E0", "atsh7e0", "ATSH18DB33", "ATCRA",
        "ATCRA7E8", "ATCRA7EX", "ATPB8104", "ATSPA6", "ATTP6", "ATPC", "ATM0", "ATCFC1", "ATWS"}) {
    const auto text = a.send(good);
    // Only the ending prompt and the absence of a question mark are checked, not the exact text.
    EXPECT_TRUE(text.ends_with(">")) << good;
    EXPECT_EQ(text.find('?'), std::string::npos) << good << ": " << text;
  }
}

TEST(SimFormat, IdentityProtocolAndVoltage) {
  AdapterFixture a;
  a.quiet();
  EXPECT_EQ(a.send("AT@1"), "OBDII to RS232 Interpreter\r\r>");
  EXPECT_EQ(a.send("ATRV"), "12.6V\r\r>");
  EXPECT_EQ(a.send("ATDP"), "ISO 15765-4 (CAN 11/500)\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "6\r\r>");
  // ATPB must come before ATSPB. Its 8104 setting is reported as USER1 (CAN 11/125) with protocol
  // number B.
  a.send("ATPB8104");
  a.send("ATSPB");
  EXPECT_EQ(a.send("ATDP"), "USER1 (CAN 11/125)\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "B\r\r>");
  a.vehicle.set_battery_voltage(11.42);
  // ATRV prints one decimal, so 11.42 shows as 11.4V.
  EXPECT_EQ(a.send("ATRV"), "11.4V\r\r>");
}

TEST(SimFormat, AutomaticProtocolSearchesOnFirstRequestThenSettles) {
  AdapterFixture a;
  a.send("ATE0");
  a.send("ATSP0");
  EXPECT_EQ(a.send("ATDP"), "AUTO\r\r>");
  const auto first = a.send("0100");
  // The A in A6 marks protocol 6 as the result of the automatic search.
  EXPECT_TRUE(first.starts_with("SEARCHING...\r41 00 BE 3F A8 93\r")) << first;
  EXPECT_EQ(a.send("ATDPN"), "A6\r\r>");
  EXPECT_EQ(a.send("ATDP"), "AUTO, ISO 15765-4 (CAN 11/500)\r\r>");
  EXPECT_FALSE(a.send("0100").starts_with("SEARCHING")) << "searched once";
}

TEST(SimFormat, AutomaticSearchWithNobodyAnsweringIsUnableToConnect) {
  AdapterFixture a;
  a.send("ATE0");
  a.send("ATSH726");  // an MS-CAN module: nothing on the diagnostic HS-CAN answers
  EXPECT_EQ(a.send("22DE01"), "SEARCHING...\rUNABLE TO CONNECT\r\r>");
  // Since nothing answered, the search settles on nothing and the protocol stays at A0.
  EXPECT_EQ(a.send("ATDPN"), "A0\r\r>");
}

// The adapter ignores spaces anywhere in a line: a line of spaces is a bare carriage return, which
// repeats the last command.
TEST(SimFormat, SpacesAreIgnoredAndABareLineRepeatsTheLastCommand) {
  AdapterFixture a;
  a.quiet();
  EXPECT_EQ(a.send(" ATSH7E0"), "OK\r\r>");
  // Spaces inside a request are dropped too, so "  01 05 " is read as 0105.
  EXPECT_EQ(a.send("  01 05 "), "41 05 82\r\r>");
  // Both the empty line and the line of spaces repeat 0105, the last command, not ATSH7E0.
  EXPECT_EQ(a.send(""), "41 05 82\r\r>");
  EXPECT_EQ(a.send("   "), "41 05 82\r\r>");
  EXPECT_EQ(a.send(" ATSP7"), "OK\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "7\r\r>");
}

// The first request after a protocol choice may take long: always when the adapter searches (after
// ATSP0 or ATZ) with a search delay, after any ATSP with a first-request delay; later requests do not.
TEST(SimFormat, SlowFirstRequestAfterAProtocolChoice) {
  using std::chrono::milliseconds;
  constexpr milliseconds kDelay{1500};
  struct Case {
    const char* name;
    milliseconds search_delay;
    milliseconds first_request_delay;
    std::vector<const char*> setup;
    bool slow;
  };
  // The search delay applies only when a search runs, so the fixed ATSP6 row with only that delay
  // is fast. In the ATZ row, 0100 under ATSP6 uses up the first request; ATZ then restores
  // automatic search and echo, and ATE0 turns echo off again.
  const std::vector<Case> cases{
      {"search after ATSP0", kDelay, {}, {"ATSP0"}, true},
      {"search after ATZ", kDelay, {}, {"ATSP6", "0100", "ATZ", "ATE0"}, true},
      {"fixed protocol, search delay only", kDelay, {}, {"ATSP6"}, false},
      {"fixed protocol, first-request delay", {}, kDelay, {"ATSP6"}, true},
      {"search, first-request delay", {}, kDelay, {"ATSP0"}, true},
      {"no delays", {}, {}, {"ATSP0"}, false},
  };
  for (const auto& c : cases) {
    AdapterOptions options;
    options.search_delay = c.search_delay;
    options.first_request_delay = c.first_request_delay;
    AdapterFixture a(options);
    a.send("ATE0");
    for (const auto* line : c.setup) a.send(line);
    const auto first = a.reply("0100");
    EXPECT_NE(first.text().find("41 00 BE 3F A8 93\r"), std::string::npos) << c.name << ": " << first.text();
    // A slow reply must last at least the full 1500 ms of kDelay.
    EXPECT_EQ(first.duration() >= kDelay, c.slow) << c.name;
    EXPECT_LT(a.reply("0100").duration(), kDelay) << c.name << ": only the first";
  }
}

// Interrupted before the search has found the protocol, the adapter has chosen none.
TEST(SimFormat, StoppedSearchChoosesNoProtocol) {
  AdapterFixture a(AdapterOptions{.search_delay = std::chrono::milliseconds{1500}});
  a.send("ATE0");
  const auto first = a.reply("0100");
  ASSERT_TRUE(first.interruptible);
  ASSERT_EQ(first.chunks.at(0).bytes, "SEARCHING...\r");
  ASSERT_EQ(first.search_ends, 1u);
  // After stopped(true), the STOPPED reply starts with two carriage returns and ATDPN still reads
  // A0.
  EXPECT_EQ(a.elm.stopped(true).text(), "\r\rSTOPPED\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "A0\r\r>");
  EXPECT_TRUE(a.send("0100").starts_with("SEARCHING...\r41 00")) << "searches again";
  a.send("ATL1");
  // ATL1 gives the STOPPED reply line feeds too. After stopped(false), ATDPN keeps A6.
  EXPECT_EQ(a.elm.stopped(false).text(), "\r\n\r\nSTOPPED\r\n\r\n>");
  EXPECT_EQ(a.send("ATDPN"), "A6\r\n\r\n>") << "a stop after the search keeps its protocol";
}

// Some adapters take the response count after some services only: the counted request of such a service
// is not understood, the uncounted one is.
TEST(SimFormat, ResponseCountRefusedAfterChosenServices) {
  AdapterFixture a(AdapterOptions{.no_count_services = {0x22, 0x19}});
  a.quiet();
  a.send("ATSH7E0");
  // Service 01 is not in no_count_services, so its counted form still answers.
  EXPECT_EQ(a.send("01051"), "41 05 82\r\r>");
  EXPECT_EQ(a.send("22F18B1"), "?\r\r>");
  EXPECT_EQ(a.send("1902041"), "?\r\r>");
  EXPECT_EQ(a.send("22F18B"), "62 F1 8B 23 11 05\r\r>");
}

TEST(SimFormat, FeedSplitsLinesAtCarriageReturnAndIgnoresLineFeeds) {
  AdapterFixture a;
  a.send("ATE0");
  // Input with no carriage return is buffered and produces no reply yet.
  auto replies = a.elm.feed("AT", a.now);
  EXPECT_TRUE(replies.empty());
  // The line feed is dropped; each carriage return ends a line, giving one reply per line.
  replies = a.elm.feed("I\r\nATRV\r", a.now);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].text(), "ELM327 v1.5\r\r>");
  EXPECT_EQ(replies[1].text(), "12.6V\r\r>");
}

// The prompt comes after the adapter's wait for more answers: ATST with adaptive timing off, shorter
// with ATAT1/ATAT2, at once when the expected answer count (a digit after the request) is reached.
TEST(SimFormat, PromptWaitFollowsTimeoutAdaptiveTimingAndAnswerCount) {
  AdapterFixture a(AdapterOptions{.latency = milliseconds{5}});
  a.quiet();
  a.send("ATSH7E0");
  // The last chunk's delay is the wait before the prompt.
  const auto wait = [&](const char* request) { return a.reply(request).chunks.back().delay; };
  a.send("ATAT0");
  // ATST counts in steps of about 4.1 ms: the default 0x32 = 50 gives 205 ms, and 0x19 = 25 gives
  // 102 ms.
  EXPECT_EQ(wait("0105"), milliseconds{205});
  a.send("ATST19");
  EXPECT_EQ(wait("0105"), milliseconds{102});
  // ATST32 restores the 205 ms wait that adaptive timing is compared against.
  a.send("ATST32");
  a.send("ATAT1");
  const auto at1 = wait("0105");
  a.send("ATAT2");
  const auto at2 = wait("0105");
  EXPECT_LT(at1, milliseconds{205});
  EXPECT_LT(at2, at1);
  // The trailing 1 asks for a single answer, so the prompt follows it with no wait.
  EXPECT_EQ(wait("01051"), milliseconds{0});
  EXPECT_EQ(a.reply("01051").text(), "41 05 82\r\r>");

  // Older firmware does not know the count: the line is not understood.
  AdapterFixture old(AdapterOptions{.response_count = false});
  old.quiet();
  old.send("ATSH7E0");
  EXPECT_EQ(old.send("01051"), "?\r\r>");
  EXPECT_EQ(old.send("0105"), "41 05 82\r\r>");
}

TEST(SimFormat, NoDataWaitsTheWholeTimeout) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7E1");  // the TCM has no coolant temperature
  const auto none = a.reply("0105");
  EXPECT_EQ(none.text(), "NO DATA\r\r>");
  // No module answers, so the adapter waits the whole default 205 ms.
  EXPECT_EQ(none.chunks.back().delay, milliseconds{205});
}

TEST(SimFormat, ModulesSlowerThanTheTimeoutAreNotHeard) {
  // A 300 ms latency exceeds the default 205 ms wait, while ATSTFF's 255 steps are long enough.
  AdapterFixture a(AdapterOptions{.latency = milliseconds{300}});
  a.quiet();
  a.send("ATSH7E0");
  EXPECT_EQ(a.send("0105"), "NO DATA\r\r>");
  a.send("ATSTFF");  // about one second
  EXPECT_EQ(a.send("0105"), "41 05 82\r\r>");
}

TEST(SimFormat, BrownoutPrintsLvResetAndRestoresPowerOnDefaults) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH726");
  EXPECT_EQ(a.elm.brownout().text(), "LV RESET\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "ATDPN\rA0\r\r>");
  a.send("ATE0");
  a.send("ATSP6");
  // 726 is an MS-CAN module, so an answer on protocol 6 shows the header was reset.
  EXPECT_TRUE(a.send("0100").starts_with("41 00")) << "header back to 7DF";
}

}  // namespace
}  // namespace kestrune::sim::test
