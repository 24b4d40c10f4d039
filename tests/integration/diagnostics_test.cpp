// Live data, trouble codes, the freeze frame and readiness through the command layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "main/dispatcher.hpp"
#include "obd/diagnostics/engine.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/command_harness.hpp"
#include "support/pty_responder.hpp"
#include "support/run_async.hpp"

namespace kestrune {
namespace {

using sim::testing::SimProcess;
using test::PtyResponder;
using Lines = std::vector<std::string>;
using Steps = std::vector<PtyResponder::Step>;

// There are two ways to get a connected adapter. connect_sim runs the full connect against a
// simulator process. connect_script opens a scripted pseudo-terminal and sets the status directly,
// with no connect handshake.
class Diagnostics : public test::CommandHarness {
 protected:
  void connect_sim(std::vector<std::string> args = {}) {
    // emplace destroys any simulator from an earlier call before starting the new one.
    sim_.emplace(std::move(args));
    state_->adapter->set_timeout_ms(2000);
    ASSERT_TRUE(runtime_.run(state_->adapter->connect(sim_->path())));
  }
  // How many requests `module` was sent that begin with `request`, by the simulator's log.
  std::size_t requests_to(const std::string& module, const std::string& request) const {
    // The simulator's log is fetched and parsed on every call and holds all traffic so far, so
    // counts only grow within a test.
    std::size_t n = 0;
    for (const auto& entry : Json::parse(sim_->control("log"))) {
      if (entry["header"] == module && entry["request"].get<std::string>().starts_with(request)) ++n;
    }
    return n;
  }
  // A scripted adapter for answers the simulator does not give.
  void connect_script(PtyResponder::Script script) {
    responder_.emplace(std::move(script));
    // The short timeout keeps the requests the script leaves silent cheap. Forcing the status
    // means the script never answers an initialisation sequence.
    state_->adapter->set_timeout_ms(300);
    ASSERT_TRUE(runtime_.run(state_->adapter->open_port(responder_->path(), 38400)));
    runtime_.run(state_->adapter->set_status(obd::elm327::ConnectionStatus::connected));
  }
  static std::vector<std::string> codes(const CommandResult& result) {
    // A failed call gives an empty list, the same as a module with no codes.
    std::vector<std::string> out;
    if (result) {
      for (const auto& dtc : (*result)["dtcs"]) out.push_back(dtc["code"]);
    }
    return out;
  }

  std::optional<SimProcess> sim_;
  std::optional<PtyResponder> responder_;
};

// A powertrain module answering every PID but those in `silent`, which never answer.
PtyResponder::Script engine_script(std::set<std::string> silent) {
  return [silent = std::move(silent)](const std::string& cmd) -> Steps {
    // A silenced command gets no steps at all, so the adapter's read times out.
    if (silent.contains(cmd)) return {};
    if (cmd.starts_with("AT")) return {PtyResponder::answer({"OK"})};
    const std::map<std::string, std::string> pids = {
        {"0C", "1A F8"}, {"0D", "3C"},    {"05", "5A"}, {"0F", "48"}, {"11", "26"},    {"04", "38"},
        {"0E", "98"},    {"10", "01 C2"}, {"06", "82"}, {"07", "84"}, {"42", "31 38"}, {"0B", "21"}};
    // The PID is the two characters after the mode, so both 010D and 020D00 select 0D. Mode 01
    // gets a 41 answer, any other request a 42 answer with 00 after the PID, and unknown PIDs get
    // NO DATA.
    const auto pid = cmd.substr(2, 2);
    if (!pids.contains(pid)) return {PtyResponder::answer({"NO DATA"})};
    if (cmd.starts_with("01")) return {PtyResponder::answer({"41 " + pid + " " + pids.at(pid)})};
    return {PtyResponder::answer({"42 " + pid + " 00 " + pids.at(pid)})};
  };
}

TEST_F(Diagnostics, LiveDataDecodesAndATimedOutValueIsZero) {
  // Only the speed request is silenced. Its timeout gives 0.0 rather than failing the whole read.
  connect_script(engine_script({"010D"}));
  const auto data = call("read_live_data");
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)["rpm"], 1726.0);
  EXPECT_EQ((*data)["speed"], 0.0);
  EXPECT_EQ((*data)["coolant_temp"], 50.0);
  EXPECT_EQ((*data)["maf_rate"], 4.5);
  EXPECT_EQ((*data)["battery_voltage"], 12.6);
  EXPECT_EQ((*data)["intake_pressure"], 33.0);
  EXPECT_GT((*data)["timestamp_ms"].get<std::uint64_t>(), 1'700'000'000'000u);
  // The keys are gathered in iteration order, so the field order of the live-data object is
  // checked along with the values.
  const auto keys = [&] {
    std::vector<std::string> k;
    for (const auto& [key, value] : data->items()) k.push_back(key);
    return k;
  }();
  EXPECT_EQ(keys, (std::vector<std::string>{"rpm", "speed", "coolant_temp", "intake_temp",
                                            "throttle_position", "engine_load", "timing_advance", "maf_rate",
                                            "fuel_trim_short_1", "fuel_trim_long_1", "battery_voltage",
                                            "intake_pressure", "timestamp_ms"}));
}

TEST_F(Diagnostics, FreezeFrameWithOneValueFailingGivesNullThere) {
  // Silencing the freeze-frame speed request gives null for speed, while live data turns a
  // timed-out value into zero. The other fields still decode, and throttle is compared with the
  // formula written in the check.
  connect_script(engine_script({"020D00"}));
  const auto frame = call("read_freeze_frame", {{"dtcCode", "P0300"}});
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["dtc_code"], "P0300");
  EXPECT_EQ((*frame)["rpm"], 1726.0);
  EXPECT_TRUE((*frame)["speed"].is_null());
  EXPECT_EQ((*frame)["throttle_position"], 38 * 100.0 / 255.0);
}

TEST_F(Diagnostics, TroubleCodesOfTheTruckAndClearingThem) {
  connect_sim();
  // The simulator's default powertrain module stores P0300 and P0174 and has one pending code.
  EXPECT_EQ(codes(call("read_dtcs", {{"moduleAddress", "7E0"}})),
            (std::vector<std::string>{"P0300", "P0174"}));
  const auto pending = call("read_pending_dtcs", {{"moduleAddress", "7E0"}});
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ((*pending)["module_name"], "PCM - Powertrain Control Module");
  EXPECT_EQ((*pending)["dtcs"].size(), 1u);
  EXPECT_EQ((*pending)["dtcs"][0]["status"], "pending");

  // A wrong token is refused before any traffic.
  const auto before = Json::parse(sim_->control("log")).size();
  // The refused token differs only in its last character. The log size does not change, so the
  // check runs before any request is sent.
  EXPECT_EQ(
      test::failure_of(
          call("clear_dtcs", {{"moduleAddress", "7E0"}, {"confirmationToken", "I_CONFIRM_CLEAR_DTCX"}})),
      (test::Failed{"ConnectionError", "Connection error: Clear DTCs requires explicit confirmation token"}));
  EXPECT_EQ(Json::parse(sim_->control("log")).size(), before);

  // The exact token clears the codes, and the stored codes then read back empty.
  EXPECT_EQ(call("clear_dtcs", {{"moduleAddress", "7E0"}, {"confirmationToken", "I_CONFIRM_CLEAR_DTCS"}}),
            Json(true));
  EXPECT_TRUE(codes(call("read_dtcs", {{"moduleAddress", "7E0"}})).empty());
}

// The body module speaks only the ISO 14229 services: it refuses service 03 and is read and
// cleared with ReadDTCInformation and ClearDiagnosticInformation.
TEST_F(Diagnostics, BodyModuleCodesByTheIsoServices) {
  using Codes = std::vector<std::string>;
  connect_sim();
  ASSERT_TRUE(call("switch_bus", {{"bus", "MS-CAN"}}));
  const auto stored = call("read_dtcs", {{"moduleAddress", "726"}});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)["module_name"], "BCM - Body Control Module");
  // B1318 is listed with two failure types, and shows once.
  EXPECT_EQ(codes(stored), (Codes{"B1081", "B1318"}));
  EXPECT_EQ((*stored)["dtcs"][1]["status"], "stored");
  const auto pending = call("read_pending_dtcs", {{"moduleAddress", "726"}});
  EXPECT_EQ(codes(pending), Codes{"U3000"});
  EXPECT_EQ((*pending)["dtcs"][0]["status"], "pending");
  const auto permanent = call("read_permanent_dtcs", {{"moduleAddress", "726"}});
  ASSERT_TRUE(permanent) << permanent.error();
  EXPECT_TRUE((*permanent)["dtcs"].empty());
  // The refusal was learnt once: the later reads went straight to the module's own service.
  EXPECT_GE(requests_to("726", "1902FF"), 2u);
  EXPECT_EQ(requests_to("726", "07") + requests_to("726", "0A"), 0u);

  EXPECT_EQ(call("clear_dtcs", {{"moduleAddress", "726"}, {"confirmationToken", "I_CONFIRM_CLEAR_DTCS"}}),
            Json(true));
  EXPECT_EQ(requests_to("726", "14FFFFFF"), 1u);
  EXPECT_EQ(requests_to("726", "04"), 0u);
  EXPECT_TRUE(codes(call("read_dtcs", {{"moduleAddress", "726"}})).empty());

  // A new link may be another vehicle: the module's service is learnt again.
  ASSERT_TRUE(run(state_->adapter->connect(sim_->path())));
  // After reconnecting, the bus is selected again before 726 is addressed. The pending read is
  // empty because the codes were cleared above.
  ASSERT_TRUE(call("switch_bus", {{"bus", "MS-CAN"}}));
  EXPECT_TRUE(codes(call("read_pending_dtcs", {{"moduleAddress", "726"}})).empty());
  EXPECT_GE(requests_to("726", "07"), 1u);
}

// Answers longer than one frame: five codes of the powertrain module, and the body module's
// records, one code listed with two failure types. An adapter that reads the response count
// as frames cuts each such answer after its first frame: the codes still come whole.
class SeveralFrames : public Diagnostics, public ::testing::WithParamInterface<bool> {};

// When the parameter is true, the simulator starts with --count-frames, so both adapter behaviours
// run the same expectations.
TEST_P(SeveralFrames, ManyCodesComeWhole) {
  using Codes = std::vector<std::string>;
  std::vector<std::string> args{"--profile", sim::testing::SimProcess::profile("busy_truck.json")};
  if (GetParam()) args.emplace_back("--count-frames");
  connect_sim(args);
  EXPECT_EQ(codes(call("read_dtcs", {{"moduleAddress", "7E0"}})),
            (Codes{"P0301", "P0302", "P0420", "P0171", "P0455"}));
  EXPECT_EQ(codes(call("read_pending_dtcs", {{"moduleAddress", "7E0"}})), (Codes{"P0442", "P0128"}));
  EXPECT_EQ(codes(call("read_permanent_dtcs", {{"moduleAddress", "7E0"}})), Codes{"P0420"});
  // The control command replaces the module's stored codes with six, one more than before, and the
  // next read must return all of them in order.
  ASSERT_EQ(sim_->control("dtc 7E0 P0301 P0302 P0303 P0304 P0305 P0306"), "OK");
  EXPECT_EQ(codes(call("read_dtcs", {{"moduleAddress", "7E0"}})),
            (Codes{"P0301", "P0302", "P0303", "P0304", "P0305", "P0306"}));

  ASSERT_TRUE(call("switch_bus", {{"bus", "MS-CAN"}}));
  EXPECT_EQ(codes(call("read_dtcs", {{"moduleAddress", "726"}})),
            (Codes{"B1342", "B1318", "U0140", "B2477"}));
  EXPECT_EQ(codes(call("read_pending_dtcs", {{"moduleAddress", "726"}})), Codes{"B1676"});
  // The stored list becomes the four earlier codes plus B1676, and the read must keep that order.
  ASSERT_EQ(sim_->control("dtc 726 B1342 B1318 U0140 B2477 B1676"), "OK");
  EXPECT_EQ(codes(call("read_dtcs", {{"moduleAddress", "726"}})),
            (Codes{"B1342", "B1318", "U0140", "B2477", "B1676"}));
}

INSTANTIATE_TEST_SUITE_P(Adapters, SeveralFrames, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FramesCounted" : "AnswersCounted"; });

TEST_F(Diagnostics, ReadinessOfTheTruck) {
  connect_sim();
  const auto readiness = call("read_im_readiness");
  ASSERT_TRUE(readiness);
  EXPECT_EQ((*readiness)["continuous_monitors"].size(), 3u);
  EXPECT_EQ((*readiness)["non_continuous_monitors"].size(), 8u);
  EXPECT_EQ((*readiness)["non_continuous_monitors"][0]["key"], "catalyst");
  // The truck stores two codes with the lamp on.
  EXPECT_EQ((*readiness)["dtc_count"], 2);
  EXPECT_EQ((*readiness)["mil_on"], true);
}

// No connect is made, so each command falls back to sample data. The clear still needs the exact
// token: an empty one is refused with the same error as a wrong one on a live link.
TEST_F(Diagnostics, WithoutAnAdapterEveryCommandAnswersSamples) {
  EXPECT_EQ(codes(call("read_dtcs", {{"moduleAddress", "726"}})), (std::vector<std::string>{"B1081"}));
  EXPECT_EQ(codes(call("read_pending_dtcs", {{"moduleAddress", "7E0"}})),
            (std::vector<std::string>{"P0300", "P0174"}));
  const auto permanent = call("read_permanent_dtcs", {{"moduleAddress", "7E0"}});
  ASSERT_TRUE(permanent);
  EXPECT_EQ((*permanent)["module_name"], "PCM - Powertrain Control Module");
  EXPECT_TRUE((*permanent)["dtcs"].empty());
  EXPECT_EQ(call("clear_dtcs", {{"moduleAddress", "7E0"}, {"confirmationToken", "I_CONFIRM_CLEAR_DTCS"}}),
            Json(true));
  EXPECT_EQ(
      test::failure_of(call("clear_dtcs", {{"moduleAddress", "7E0"}, {"confirmationToken", ""}})),
      (test::Failed{"ConnectionError", "Connection error: Clear DTCs requires explicit confirmation token"}));
  EXPECT_EQ((*call("read_live_data"))["speed"], 0.0);
  // Sample readiness reports three codes, not the two the simulator stores, and the sample freeze
  // frame leaves rpm null.
  EXPECT_EQ((*call("read_im_readiness"))["dtc_count"], 3);
  const auto frame = call("read_freeze_frame", {{"dtcCode", "P0300"}});
  EXPECT_TRUE((*frame)["rpm"].is_null());
}

}  // namespace
}  // namespace kestrune
