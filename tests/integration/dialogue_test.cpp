// The faster dialogue against the simulator: several values per request, the scan's short
// presence probe and the quick baud search give what the plain dialogue gives.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "obd/diagnostics/engine.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/reference_dialogue.hpp"
#include "support/run_async.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune {
namespace {

using obd::diagnostics::DiagnosticsEngine;
using obd::diagnostics::ECUModule;
using obd::diagnostics::LiveData;
using obd::elm327::ELM327Adapter;
using sim::testing::SimProcess;
using Lines = std::vector<std::string>;

// One adapter and engine in front of a simulator.
struct Link {
  explicit Link(std::vector<std::string> sim_args = {}, bool trace = false)
      : sim(std::move(sim_args)),
        adapter(std::make_shared<ELM327Adapter>(runtime.executor(), std::nullopt, trace)) {}

  testing::AssertionResult connect() {
    auto connected = runtime.run(adapter->connect(sim.path()));
    if (connected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << connected.error().message();
  }
  // The service 01 requests the engine module was sent, by the simulator's log.
  Lines engine_requests() const {
    Lines out;
    for (const auto& entry : nlohmann::json::parse(sim.control("log"))) {
      const auto request = entry["request"].get<std::string>();
      if (entry["header"] == "7E0" && request.starts_with("01")) out.push_back(request);
    }
    return out;
  }

  SimProcess sim;
  test::AsyncRuntime runtime{2};
  std::shared_ptr<ELM327Adapter> adapter;
  DiagnosticsEngine engine{adapter};
};

std::vector<double> values_of(const LiveData& d) {
  return {d.rpm,
          d.speed,
          d.coolant_temp,
          d.intake_temp,
          d.throttle_position,
          d.engine_load,
          d.timing_advance,
          d.maf_rate,
          d.fuel_trim_short_1,
          d.fuel_trim_long_1,
          d.battery_voltage,
          d.intake_pressure};
}

// The default truck with steady engine values, so that readings can be compared exactly; its
// engine module answers several values per request, or only the first.
std::string steady_truck(const std::filesystem::path& dir, bool first_value_only) {
  std::ifstream in(SimProcess::profile("default_truck.json"));
  auto profile = nlohmann::json::parse(in);
  for (auto& module : profile["modules"]) {
    if (module["address"] != "7E0") continue;
    for (auto& pid : module["pids"]) pid.erase("drift");
    if (first_value_only) module["first_value_only"] = true;
  }
  const auto path = dir / (first_value_only ? "first_value_only.json" : "several_values.json");
  std::ofstream(path) << profile.dump();
  return path.string();
}

TEST(SeveralValues, LiveReadingIsTheSameWithBothModuleModels) {
  test::TempDataDir dir;
  Link several({"--profile", steady_truck(dir.root(), false)});
  Link first_only({"--profile", steady_truck(dir.root(), true)});
  ASSERT_TRUE(several.connect());
  ASSERT_TRUE(first_only.connect());

  const auto plain = values_of(several.runtime.run(test::read_live_data_singly(several.engine)));
  EXPECT_GT(plain[0], 0.0) << "engine speed";
  EXPECT_EQ(values_of(several.runtime.run(several.engine.read_live_data())), plain);
  const auto requests = several.engine_requests();
  EXPECT_EQ(Lines(requests.end() - 2, requests.end()), (Lines{"010C0D050F1104", "010E100607420B"}))
      << "six values per request";

  // Its first answer lacks five of six values: those are asked for singly, and from then on
  // every value is.
  EXPECT_EQ(values_of(first_only.runtime.run(first_only.engine.read_live_data())), plain);
  EXPECT_EQ(values_of(first_only.runtime.run(first_only.engine.read_live_data())), plain);
  const auto singly = first_only.engine_requests();
  ASSERT_EQ(singly.size(), 1u + 11u + 12u);
  EXPECT_EQ(singly[0], "010C0D050F1104");
  EXPECT_EQ(Lines(singly.begin() + 1, singly.begin() + 3), (Lines{"010D", "0105"}));
  EXPECT_TRUE(std::all_of(singly.begin() + 1, singly.end(), [](const auto& r) { return r.size() == 4; }));

  // A new link learns anew: the module may be another one.
  ASSERT_TRUE(first_only.connect());
  EXPECT_EQ(values_of(first_only.runtime.run(first_only.engine.read_live_data())), plain);
  EXPECT_EQ(first_only.engine_requests().at(singly.size()), "010C0D050F1104");
}

Lines described(const std::vector<ECUModule>& modules) {
  Lines out;
  for (const auto& m : modules) {
    out.push_back(m.address + " " + std::to_string(static_cast<int>(m.status)) + " " +
                  std::to_string(m.dtc_count));
  }
  return out;
}

TEST(ShortProbe, ScanListsWhatTheUsualWaitLists) {
  Link link({}, true);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(link.connect());
  const auto usual = described(link.runtime.run(test::scan_with_usual_wait(*link.adapter)));
  (void)testing::internal::GetCapturedStdout();
  ASSERT_EQ(usual.size(), 20u);

  testing::internal::CaptureStdout();
  EXPECT_EQ(described(link.runtime.run(link.engine.scan_modules())), usual);
  const auto trace = testing::internal::GetCapturedStdout();
  // The presence probes went out under the short time-out, and the usual one is back after them.
  const auto shortened = trace.find("TX: ATST19\n"), restored = trace.rfind("TX: ATST");
  ASSERT_NE(shortened, std::string::npos) << trace;
  EXPECT_LT(shortened, trace.find("TX: 0100"));
  EXPECT_EQ(trace.substr(restored, 11), "TX: ATST32\n");
  EXPECT_GT(restored, trace.rfind("TX: 0100")) << trace;
}

TEST(QuickBaudSearch, FindsTheAdapterAtAnyRateOfTheSweep) {
  for (const char* baud : {"9600", "115200", "500000"}) {
    SCOPED_TRACE(baud);
    Link link({"--baud", baud});
    testing::internal::CaptureStdout();
    auto connected = link.runtime.run(link.adapter->connect(link.sim.path()));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected) << connected.error().message();
    const auto info = link.runtime.run(link.adapter->get_adapter_info());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "ELM327 v1.5");
    EXPECT_EQ(info->protocol, "ISO 15765-4 (CAN 11/500)");
  }
}

// A wireless serial link has no line speed of its own, so it answers at the sweep's first rate, but
// the answer to the quick question comes back later than a wired adapter's.
TEST(QuickBaudSearch, WaitsLongerAtTheFirstRateForASlowLink) {
  Link link({"--link-delay", "700"}, true);
  testing::internal::CaptureStdout();
  auto connected = link.runtime.run(link.adapter->connect(link.sim.path()));
  const auto trace = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(connected) << connected.error().message() << trace;
  EXPECT_NE(trace.find("ELM327 responded at 38400 baud!"), std::string::npos) << trace;
}

}  // namespace
}  // namespace kestrune
