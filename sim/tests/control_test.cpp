// The control socket's language, without the socket: each line's answer and what it changes.
#include "sim/src/control.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

// Records each call as text ending in ';', so one string comparison checks both which calls came
// and their order. plug returns plug_answer, which starts out as success.
struct RecordingAdapter : AdapterControls {
  void unplug() override { calls += "unplug;"; }
  std::expected<void, std::string> plug() override {
    calls += "plug;";
    return plug_answer;
  }
  void set_muted(bool muted) override { calls += muted ? "mute;" : "unmute;"; }
  void garble_next_answer() override { calls += "garbage;"; }
  void brownout() override { calls += "brownout;"; }
  void set_search_delay(std::chrono::milliseconds d) override {
    calls += "search-delay " + std::to_string(d.count()) + ";";
  }
  void set_first_request_delay(std::chrono::milliseconds d) override {
    calls += "first-request-delay " + std::to_string(d.count()) + ";";
  }
  std::string calls;
  std::expected<void, std::string> plug_answer;
};

// run hands the fixture's own vehicle to run_control, so control lines change the same vehicle
// that send talks to through the adapter.
struct ControlFixture : AdapterFixture {
  std::string run(std::string_view line) { return run_control(line, vehicle, adapter); }
  RecordingAdapter adapter;
};

TEST(SimControl, AdapterFaultsReachTheAdapter) {
  ControlFixture c;
  for (const char* line : {"unplug", "plug", "mute", "unmute", "garbage", "brownout", "search-delay 1500",
                           "first-request-delay 0"})
    EXPECT_EQ(c.run(line), "OK") << line;
  EXPECT_EQ(c.adapter.calls,
            "unplug;plug;mute;unmute;garbage;brownout;search-delay 1500;first-request-delay 0;");
  c.adapter.plug_answer = std::unexpected("the adapter is plugged in");
  // The adapter's error text comes back after "ERROR ".
  EXPECT_EQ(c.run("plug"), "ERROR the adapter is plugged in");
  // A missing argument, a negative value, 60001 and a non-number are each refused; 1500 and 0
  // above are accepted.
  for (const char* bad : {"search-delay", "search-delay -1", "search-delay 60001", "first-request-delay x"})
    EXPECT_TRUE(c.run(bad).starts_with("ERROR usage")) << bad;
}

TEST(SimControl, BrownoutAlsoDropsModuleSessions) {
  ControlFixture c;
  c.quiet();
  c.ms_can();
  c.send("ATSH726");
  c.send("1003");
  // ASSERT makes sure the session really was open, so the check after the brownout proves it was
  // dropped.
  ASSERT_TRUE(c.vehicle.in_extended_session(0x726, c.now));
  EXPECT_EQ(c.run("brownout"), "OK");
  EXPECT_FALSE(c.vehicle.in_extended_session(0x726, c.now));
}

TEST(SimControl, VehicleFaults) {
  ControlFixture c;
  c.quiet();
  c.send("ATSH7E0");
  EXPECT_EQ(c.run("voltage 11.4"), "OK");
  EXPECT_EQ(c.send("ATRV"), "11.4V\r\r>");
  EXPECT_EQ(c.run("silence 7E0"), "OK");
  EXPECT_EQ(c.send("0105"), "NO DATA\r\r>");
  // Lower-case addresses are accepted.
  EXPECT_EQ(c.run("unsilence 7e0"), "OK");
  EXPECT_EQ(c.send("0105"), "41 05 82\r\r>");
  EXPECT_EQ(c.run("dtc 7E0 P0420 u0073"), "OK");
  EXPECT_EQ(c.send("03"), "43 02 04 20 C0 73\r\r>");
  // dtc with no codes leaves the module reporting none.
  EXPECT_EQ(c.run("dtc 7E0"), "OK");
  EXPECT_EQ(c.send("03"), "43 00\r\r>");
  EXPECT_EQ(c.run("reject-write 7E1 DE02 22"), "OK");
  // The block can be named as DE02 or as a plain number, and the code as 22 or 0x31; the refusals
  // below show 22 and 31.
  EXPECT_EQ(c.run("reject-write 7E1 3 0x31"), "OK");
  c.send("ATSH7E1");  // its blocks fit one frame
  c.send("1003");
  // Writes the block's own stored bytes back, so only the armed refusals decide the answer; for n
  // = 2 it sends "2EDE02" followed by that block's hex.
  const auto rewrite = [&](int n) {
    const auto& b = c.block(0x7E1, n);
    return c.send("2EDE0" + std::to_string(n) + to_hex(b));
  };
  EXPECT_EQ(rewrite(1), "6E DE 01\r\r>");
  EXPECT_EQ(rewrite(2), "7F 2E 22\r\r>");
  EXPECT_EQ(rewrite(3), "7F 2E 31\r\r>");
  // Only block 2's refusal is lifted; the line names no code.
  EXPECT_EQ(c.run("accept-write 7E1 2"), "OK");
  EXPECT_EQ(rewrite(2), "6E DE 02\r\r>");
}

TEST(SimControl, BadLinesAnswerAnError) {
  ControlFixture c;
  for (const char* line : {"",
                           "fly",
                           "voltage",
                           "voltage twelve",
                           "voltage 99",
                           "silence",
                           "silence 7B0",
                           "silence 7E",
                           "reject-write 726 1",
                           "reject-write 726 0 22",
                           "reject-write 726 DEZZ 22",
                           "reject-write 726 1 2G",
                           "dtc 726 Q1234",
                           "dtc",
                           "mute now",
                           "plug now",
                           "pending",
                           "pending 7E0",
                           "pending 7E0 300",
                           "pending 7E0 -1 22",
                           "pending 7E0 60001 22",
                           "pending 7E0 3s 22",
                           "pending 7E0 300 2G",
                           "pending 7E0 300 222",
                           "pending 7E0 300 22 0x2E",
                           "pending 7B0 300 22",
                           "pending 7B0 off",
                           "pending 7E0 off now"}) {
    EXPECT_TRUE(c.run(line).starts_with("ERROR ")) << '"' << line << '"' << " -> " << c.run(line);
  }
  // Built as std::string because the last line is made by concatenation: 126 'A' characters, 63
  // bytes of hex.
  for (const auto& line : std::initializer_list<std::string>{
           "after-write", "after-write 726 1", "after-write 726 1 unplug now", "after-write 726 1 explode",
           "after-write 726 1 UNPLUG", "after-write 7B0 1 unplug", "after-write 72 1 unplug",
           "after-write 726 DE00 brownout", "after-write 726 256 brownout", "misread", "misread 726",
           "misread 7B0 1", "misread 726 0", "misread 726 DE09 00", "misread 726 DE01 2G",
           "misread 726 DE01 ABC", "misread 726 DE01 0x12", "misread 726 DE01 " + std::string(2 * 63, 'A')}) {
    EXPECT_TRUE(c.run(line).starts_with("ERROR ")) << '"' << line << '"' << " -> " << c.run(line);
  }
  // None of the refused lines reached the adapter.
  EXPECT_EQ(c.adapter.calls, "");
}

TEST(SimControl, PendingSetsAndEndsAModulesResponsePending) {
  ControlFixture c;
  EXPECT_EQ(c.run("pending 7E0 2500 22 2e 22"), "OK");
  // Services are hex and case-insensitive, so "2e" becomes 0x2E.
  EXPECT_EQ(c.module(0x7E0).response_pending,
            (ResponsePending{{0x22, 0x2E}, std::chrono::milliseconds{2500}}));
  EXPECT_EQ(c.run("pending 7e0 0 10"), "OK") << "replaces the last setting";
  EXPECT_EQ(c.module(0x7E0).response_pending, (ResponsePending{{0x10}, std::chrono::milliseconds{0}}));
  const auto state = nlohmann::json::parse(c.run("state"));
  // The state lists services as hex strings, the same form a profile uses.
  EXPECT_EQ(state["modules"][0]["responsePending"]["services"], nlohmann::json::parse(R"(["10"])"))
      << "the state shows it like a profile";
  EXPECT_EQ(c.run("pending 7E0 off"), "OK");
  // "off" leaves the module with no response-pending setting.
  EXPECT_FALSE(c.module(0x7E0).response_pending);
}

TEST(SimControl, AfterWriteGoesOffOnceOnTheNextWriteOfItsBlock) {
  struct Case {
    const char* line;
    AfterWriteFault fault;
  };
  for (const auto& [line, fault] : {Case{"after-write 726 2 unplug", AfterWriteFault::unplug},
                                    Case{"after-write 726 de02 brownout", AfterWriteFault::brownout},
                                    Case{"after-write 726 2 mute", AfterWriteFault::mute},
                                    Case{"after-write 726 2 garbage", AfterWriteFault::garbage},
                                    Case{"after-write 726 2 silence", AfterWriteFault::silence}}) {
    // Each case gets a fresh fixture, so a fault set off in one case cannot leak into the next.
    SCOPED_TRACE(line);
    ControlFixture c;
    c.quiet();
    c.ms_can();
    c.send("ATSH726");
    EXPECT_EQ(c.run(line), "OK");
    // A read of block 2 and a write of block 1 on the same module must not set the fault off.
    c.send("22DE02");
    c.send("1003");
    c.send("2EDE012A0A8BBF");
    c.send("ATSH720");
    c.send("1003");
    c.send("2EDE02" + to_hex(c.block(0x720, 2)));  // the same block of another module
    EXPECT_TRUE(c.vehicle.take_due_faults().empty()) << "only a write of that block of that module";
    c.send("ATSH726");
    // A write too short for the block is refused, yet it still counts as a write of that block.
    EXPECT_EQ(c.send("2EDE0206"), "7F 2E 13\r\r>");
    EXPECT_EQ(c.vehicle.take_due_faults(), (std::vector{DueFault{fault, 0x726}}))
        << "a negative answer counts";
    EXPECT_EQ(c.send("2EDE02" + to_hex(c.block(0x726, 2))), "6E DE 02\r\r>");
    EXPECT_TRUE(c.vehicle.take_due_faults().empty()) << "one shot";
    // The vehicle only queues a due fault; take_due_faults hands it out, and the adapter acts on
    // it after the answer is sent.
    EXPECT_EQ(c.adapter.calls, "") << "the adapter performs it once the answer is sent";
  }
}

TEST(SimControl, MisreadChangesWhatReadsAnswerUntilEnded) {
  ControlFixture c;
  c.quiet();
  c.ms_can();
  c.send("ATSH726");
  EXPECT_EQ(c.run("misread 726 DE01 11223344"), "OK");
  EXPECT_EQ(c.send("22DE01"), "62 DE 01 11 22 33 44\r\r>");
  EXPECT_EQ(c.send("22DE02"), "62 DE 02 0A 50 C1 1B\r\r>") << "other blocks read as stored";
  c.send("1003");
  // The write is checked against the stored block, not the misread bytes, and it succeeds.
  EXPECT_EQ(c.send("2EDE012A0A8BBF"), "6E DE 01\r\r>") << "writes take the stored length";
  EXPECT_EQ(c.send("22DE01"), "62 DE 01 11 22 33 44\r\r>");
  EXPECT_EQ(c.run("misread 726 1 01 02 03 04 05 06 07 08 09 0A"), "OK") << "longer than the block";
  // Ten bytes plus "62 DE 01" make 13, shown as 00D, and the answer is split over two numbered
  // lines.
  EXPECT_EQ(c.send("22DE01"), "00D\r0: 62 DE 01 01 02 03\r1: 04 05 06 07 08 09 0A\r\r>");
  // misread with no bytes ends the override, and reads return the block as written.
  EXPECT_EQ(c.run("misread 726 de01"), "OK");
  EXPECT_EQ(c.send("22DE01"), "62 DE 01 2A 0A 8B BF\r\r>") << "the written bytes";
}

TEST(SimControl, StateIsTheProfileWithWritesApplied) {
  ControlFixture c;
  c.quiet();
  c.ms_can();
  c.send("ATSH726");
  c.send("1003");
  c.send("2EDE012A0A8BBF");
  const auto state = nlohmann::json::parse(c.run("state"));
  EXPECT_EQ(state["vin"], "1FTFW1E50PFA12345");
  const auto bcm = std::find_if(state["modules"].begin(), state["modules"].end(),
                                [](const auto& m) { return m["address"] == "726"; });
  ASSERT_NE(bcm, state["modules"].end());
  EXPECT_EQ((*bcm)["as_built"]["DE01"], "2A0A8BBF");
  // The answer must fit on one line because the control client reads only up to the first newline.
  EXPECT_EQ(c.run("state").find('\n'), std::string::npos) << "one line";
}

TEST(SimControl, LogListsHeaderAndRequestPairs) {
  ControlFixture c;
  c.quiet();
  c.send("ATSH7E0");
  c.send("0105");
  c.ms_can();
  c.send("ATSH726");
  // Spaces and lower case are removed before logging, so this appears as "22DE01"; each entry's
  // bus follows the protocol chosen before it.
  c.send("22 de 01");
  EXPECT_EQ(nlohmann::json::parse(c.run("log")),
            nlohmann::json::parse(R"([{"header":"7E0","request":"0105","bus":"HS-CAN"},
                                      {"header":"726","request":"22DE01","bus":"MS-CAN"}])"));
}

}  // namespace
}  // namespace kestrune::sim::test
