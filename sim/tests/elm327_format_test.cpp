// How the adapter prints: echo, line ends, spaces, headers, multi-frame answers, prompts and timing.
#include <gtest/gtest.h>

#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

using std::chrono::milliseconds;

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
  EXPECT_EQ(a.send("ATSH7E0"), "OK\r\n\r\n>");
  EXPECT_EQ(a.send("0105"), "41 05 82\r\n\r\n>");
}

TEST(SimFormat, ResetBannerComesAfterADelayAndRestoresDefaults) {
  AdapterFixture a;
  a.quiet();
  a.send("ATH1");
  const auto reset = a.reply("ATZ");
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
  for (const auto& c :
       {Case{"ATS1", "ATH0", "41 05 82\r\r>"}, Case{"ATS0", "ATH0", "410582\r\r>"},
        Case{"ATS1", "ATH1", "7E8 03 41 05 82\r\r>"}, Case{"ATS0", "ATH1", "7E803410582\r\r>"}}) {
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
  EXPECT_EQ(a.send("0902"),
            "7E8 10 14 49 02 01 31 46 54\r"
            "7E8 21 46 57 31 45 35 30 50\r"
            "7E8 22 46 41 31 32 33 34 35\r\r>");
}

TEST(SimFormat, FrameIndexWrapsAfterF) {
  AdapterFixture a(AdapterOptions{.stn = true});
  a.quiet();
  a.send("ATSH7D0");
  std::string request = "22";  // all 22 APIM blocks in one read: a long answer of more than 16 frames
  for (int n = 1; n <= 22; ++n) request += "DE" + hex_byte(static_cast<std::uint8_t>(n));
  const auto text = a.send(request);
  const auto f = text.find("\rF: ");
  ASSERT_NE(f, std::string::npos) << text;
  EXPECT_NE(text.find("\r0: ", f), std::string::npos) << "index 0 follows F";
}

TEST(SimFormat, DlcIsShownWithAtd1AndHeaders) {
  AdapterFixture a;
  a.quiet();
  a.send("ATH1");
  a.send("ATD1");
  a.send("ATSH7E0");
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
  a.send("ATPB8104");
  a.send("ATSPB");
  EXPECT_EQ(a.send("ATDP"), "USER1 (CAN 11/125)\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "B\r\r>");
  a.vehicle.set_battery_voltage(11.42);
  EXPECT_EQ(a.send("ATRV"), "11.4V\r\r>");
}

TEST(SimFormat, AutomaticProtocolSearchesOnFirstRequestThenSettles) {
  AdapterFixture a;
  a.send("ATE0");
  a.send("ATSP0");
  EXPECT_EQ(a.send("ATDP"), "AUTO\r\r>");
  const auto first = a.send("0100");
  EXPECT_TRUE(first.starts_with("SEARCHING...\r41 00 9E 3F 80 01\r")) << first;
  EXPECT_EQ(a.send("ATDPN"), "A6\r\r>");
  EXPECT_EQ(a.send("ATDP"), "AUTO, ISO 15765-4 (CAN 11/500)\r\r>");
  EXPECT_FALSE(a.send("0100").starts_with("SEARCHING")) << "searched once";
}

TEST(SimFormat, AutomaticSearchWithNobodyAnsweringIsUnableToConnect) {
  AdapterFixture a;
  a.send("ATE0");
  a.send("ATSH726");  // an MS-CAN module: nothing on the diagnostic HS-CAN answers
  EXPECT_EQ(a.send("22DE01"), "SEARCHING...\rUNABLE TO CONNECT\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "A0\r\r>");
}

TEST(SimFormat, BareCarriageReturnRepeatsTheLastCommand) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7E0");
  a.send("0105");
  EXPECT_EQ(a.send(""), "41 05 82\r\r>");
}

TEST(SimFormat, FeedSplitsLinesAtCarriageReturnAndIgnoresLineFeeds) {
  AdapterFixture a;
  a.send("ATE0");
  auto replies = a.elm.feed("AT", a.now);
  EXPECT_TRUE(replies.empty());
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
  const auto wait = [&](const char* request) { return a.reply(request).chunks.back().delay; };
  a.send("ATAT0");
  EXPECT_EQ(wait("0105"), milliseconds{205});
  a.send("ATST19");
  EXPECT_EQ(wait("0105"), milliseconds{102});
  a.send("ATST32");
  a.send("ATAT1");
  const auto at1 = wait("0105");
  a.send("ATAT2");
  const auto at2 = wait("0105");
  EXPECT_LT(at1, milliseconds{205});
  EXPECT_LT(at2, at1);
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
  EXPECT_EQ(none.chunks.back().delay, milliseconds{205});
}

TEST(SimFormat, ModulesSlowerThanTheTimeoutAreNotHeard) {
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
  EXPECT_TRUE(a.send("0100").starts_with("41 00")) << "header back to 7DF";
}

}  // namespace
}  // namespace kestrune::sim::test
