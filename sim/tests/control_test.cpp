// The control socket's language, without the socket: each line's answer and what it changes.
#include "sim/src/control.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

struct RecordingAdapter : AdapterControls {
  void unplug() override { calls += "unplug;"; }
  void set_muted(bool muted) override { calls += muted ? "mute;" : "unmute;"; }
  void garble_next_answer() override { calls += "garbage;"; }
  void brownout() override { calls += "brownout;"; }
  std::string calls;
};

struct ControlFixture : AdapterFixture {
  std::string run(std::string_view line) { return run_control(line, vehicle, adapter); }
  RecordingAdapter adapter;
};

TEST(SimControl, AdapterFaultsReachTheAdapter) {
  ControlFixture c;
  for (const char* line : {"unplug", "mute", "unmute", "garbage", "brownout"})
    EXPECT_EQ(c.run(line), "OK") << line;
  EXPECT_EQ(c.adapter.calls, "unplug;mute;unmute;garbage;brownout;");
}

TEST(SimControl, BrownoutAlsoDropsModuleSessions) {
  ControlFixture c;
  c.quiet();
  c.ms_can();
  c.send("ATSH726");
  c.send("1003");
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
  EXPECT_EQ(c.run("unsilence 7e0"), "OK");
  EXPECT_EQ(c.send("0105"), "41 05 82\r\r>");
  EXPECT_EQ(c.run("dtc 7E0 P0420 u0073"), "OK");
  EXPECT_EQ(c.send("03"), "43 02 04 20 C0 73\r\r>");
  EXPECT_EQ(c.run("dtc 7E0"), "OK");
  EXPECT_EQ(c.send("03"), "43 00\r\r>");
  EXPECT_EQ(c.run("reject-write 7E0 DE02 22"), "OK");
  EXPECT_EQ(c.run("reject-write 7E0 3 0x31"), "OK");
  c.send("1003");
  const auto rewrite = [&](int n) {
    const auto& b = c.block(0x7E0, n);
    return c.send("2EDE0" + std::to_string(n) + to_hex(b));
  };
  EXPECT_EQ(rewrite(1), "6E DE 01\r\r>");
  EXPECT_EQ(rewrite(2), "7F 2E 22\r\r>");
  EXPECT_EQ(rewrite(3), "7F 2E 31\r\r>");
  EXPECT_EQ(c.run("accept-write 7E0 2"), "OK");
  EXPECT_EQ(rewrite(2), "6E DE 02\r\r>");
}

TEST(SimControl, BadLinesAnswerAnError) {
  ControlFixture c;
  for (const char* line :
       {"", "fly", "voltage", "voltage twelve", "voltage 99", "silence", "silence 7B0", "silence 7E",
        "reject-write 726 1", "reject-write 726 0 22", "reject-write 726 DEZZ 22", "reject-write 726 1 2G",
        "dtc 726 Q1234", "dtc", "mute now"}) {
    EXPECT_TRUE(c.run(line).starts_with("ERROR ")) << '"' << line << '"' << " -> " << c.run(line);
  }
  EXPECT_EQ(c.adapter.calls, "");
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
  EXPECT_EQ(c.run("state").find('\n'), std::string::npos) << "one line";
}

TEST(SimControl, LogListsHeaderAndRequestPairs) {
  ControlFixture c;
  c.quiet();
  c.send("ATSH7E0");
  c.send("0105");
  c.ms_can();
  c.send("ATSH726");
  c.send("22 de 01");
  EXPECT_EQ(nlohmann::json::parse(c.run("log")),
            nlohmann::json::parse(R"([{"header":"7E0","request":"0105","bus":"HS-CAN"},
                                      {"header":"726","request":"22DE01","bus":"MS-CAN"}])"));
}

}  // namespace
}  // namespace kestrune::sim::test
