// Every standard value through the command layer against the virtual truck: supported PIDs,
// multi-value reads, on-board monitor tests (service 06) and vehicle information (service 09).
#include <gtest/gtest.h>

#include <map>

#include "main/dispatcher.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/command_harness.hpp"

namespace kestrune {
namespace {

using sim::testing::SimProcess;
using Lines = std::vector<std::string>;

// Fixture for these tests: each test gets a fresh simulator started with no options, a 2000 ms
// adapter timeout and a connected link, while seen_ marks how much of the simulator's request log
// earlier checks have already consumed.
class StandardValues : public test::CommandHarness {
 protected:
  void SetUp() override {
    // The simulator is constructed here, in SetUp, and held in an optional; an empty argument list
    // starts it with its default options.
    sim_.emplace(std::vector<std::string>{});
    state_->adapter->set_timeout_ms(2000);
    connect();
  }
  void connect() {
    // Also called again within a test to open a new link on the same simulator.
    auto connected = run(state_->adapter->connect(sim_->path()));
    // A fatal assertion inside this helper returns only from the helper, so the calling test keeps
    // running after a failed connect.
    ASSERT_TRUE(connected) << connected.error().message();
  }
  // The requests of `service` (two hex digits) the module was sent since the last look.
  Lines new_requests(const std::string& module, const std::string& service) {
    Lines out;
    // The whole log is fetched each time; only entries from seen_ onward are examined.
    const auto log = Json::parse(sim_->control("log"));
    for (std::size_t i = seen_; i < log.size(); ++i) {
      const auto request = log[i]["request"].get<std::string>();
      // The service is matched as a prefix of the request, so "01" takes both "0100" and
      // "01031524410C0D".
      if (log[i]["header"] == module && request.starts_with(service)) out.push_back(request);
    }
    // Entries for other modules and services are consumed too, so the next call starts after
    // everything seen here; with seen_ at 3 and five entries, entries 3 and 4 are scanned and
    // seen_ becomes 5.
    seen_ = log.size();
    return out;
  }
  static std::map<std::string, Json> by_key(const Json& list, const std::string& key) {
    std::map<std::string, Json> out;
    // When two entries share a key, the later one replaces the earlier.
    for (const auto& entry : list) out[entry[key].get<std::string>()] = entry;
    return out;
  }

  std::optional<SimProcess> sim_;
  std::size_t seen_ = 0;
};

TEST_F(StandardValues, SupportedPidsAreAskedOncePerModuleAndLink) {
  (void)new_requests("7E0", "01");
  const auto supported = call("supported_pids");
  ASSERT_TRUE(supported) << supported.error().message();
  EXPECT_EQ((*supported)["module_address"], "7E0");
  const auto pids = by_key((*supported)["pids"], "pid");
  EXPECT_EQ(pids.at("0C"),
            (Json{{"pid", "0C"}, {"name", "Engine speed"}, {"unit", "rpm"}, {"value_count", 1}}));
  EXPECT_EQ(pids.at("24")["unit"], "ratio, V");
  EXPECT_EQ(pids.at("24")["value_count"], 2);
  EXPECT_EQ(pids.at("41")["value_count"], 12);
  EXPECT_TRUE(pids.contains("5C"));
  EXPECT_FALSE(pids.contains("0A"));
  EXPECT_FALSE(pids.contains("20")) << "the bitmaps are not values";
  // The requests stop at 0140: the bitmap it answers does not announce another range.
  EXPECT_EQ(new_requests("7E0", "01"), (Lines{"0100", "0120", "0140"}))
      << "until a bitmap says no more follow";

  // The same module named explicitly must be answered from what this link already learned.
  ASSERT_TRUE(call("supported_pids", Json{{"moduleAddress", "7E0"}}));
  EXPECT_TRUE(new_requests("7E0", "01").empty()) << "held for the link";
  const auto other = call("supported_pids", Json{{"moduleAddress", "7E1"}});
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ((*other)["module_address"], "7E1");
  EXPECT_FALSE(new_requests("7E1", "01").empty()) << "another module is asked itself";

  // Reconnecting opens a new link, and the three bitmap requests are expected again.
  connect();
  ASSERT_TRUE(call("supported_pids"));
  EXPECT_EQ(new_requests("7E0", "01").size(), 3u) << "a new link asks again";
}

TEST_F(StandardValues, TwelveValuesOfEveryKindInTwoRequests) {
  ASSERT_TRUE(call("supported_pids"));
  (void)new_requests("7E0", "01");
  // Thirteen PIDs, one of them (0A) left out by the bitmaps; the remaining twelve are sent as "01"
  // followed by six PIDs, for example 03, 15, 24, 41, 0C and 0D in the first request.
  const Json asked = {"03", "15", "24", "41", "0C", "0D", "0A", "05", "2F", "33", "3C", "46", "5C"};
  const auto read = call("read_pids", Json{{"pids", asked}});
  ASSERT_TRUE(read) << read.error().message();
  const auto& pids = (*read)["pids"];
  ASSERT_EQ(pids.size(), asked.size());
  // The answer follows the asked order, including the unsupported 0A, even though the requests
  // skip it.
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(pids[i]["pid"], asked[i]) << "in the order asked";
  // Twelve supported values in two requests of six; the one the bitmaps leave out is not asked.
  EXPECT_EQ(new_requests("7E0", "01"), (Lines{"01031524410C0D", "01052F333C465C"}));
  const auto by_pid = by_key(pids, "pid");
  EXPECT_EQ(by_pid.at("0A")["status"], "not_supported");
  EXPECT_EQ(by_pid.at("0A")["values"], Json::array());

  const auto fuel = by_pid.at("03");
  EXPECT_EQ(fuel["name"], "Fuel system status");
  EXPECT_EQ(fuel["status"], "ok");
  EXPECT_EQ(fuel["reason"], nullptr);
  EXPECT_EQ(fuel["values"], (Json::parse(R"([{"name": "Fuel system 1", "unit": "", "value": "closed loop"},
                                              {"name": "Fuel system 2", "unit": "", "value": "not present"}])")));
  const auto narrow = by_pid.at("15")["values"];
  EXPECT_EQ(narrow[0]["unit"], "V");
  EXPECT_NEAR(narrow[0]["value"].get<double>(), 0.45, 1e-9);
  EXPECT_NEAR(narrow[1]["value"].get<double>(), 0.0, 1e-9);
  const auto wide = by_pid.at("24")["values"];
  EXPECT_NEAR(wide[0]["value"].get<double>(), 1.0, 1e-9);
  EXPECT_NEAR(wide[1]["value"].get<double>(), 3.2, 1e-3);
  const auto monitors = by_key(by_pid.at("41")["values"], "name");
  EXPECT_EQ(monitors.at("Catalyst")["value"], "incomplete");
  EXPECT_EQ(monitors.at("Misfire")["value"], "complete");
  EXPECT_EQ(monitors.at("Heated catalyst")["value"], "not_supported");
  EXPECT_EQ(monitors.at("Compression ignition")["value"], false);
  EXPECT_GT(by_pid.at("0C")["values"][0]["value"].get<double>(), 0.0);
  // Compared to a fixed 420, so the simulator's value for PID 3C must stay at 420.
  EXPECT_NEAR(by_pid.at("3C")["values"][0]["value"].get<double>(), 420.0, 1e-9);
  EXPECT_EQ(by_pid.at("5C")["values"][0], (Json{{"name", "Temperature"}, {"unit", "°C"}, {"value", 90.0}}));
}

TEST_F(StandardValues, MonitorTestResults) {
  const auto result = call("read_monitor_tests");
  ASSERT_TRUE(result) << result.error().message();
  const auto monitors = by_key((*result)["monitors"], "mid");
  ASSERT_EQ(monitors.size(), 5u) << result->dump();
  // Six bitmap requests, 00 through A0, come first, then one request for each of the five monitors
  // expected above.
  EXPECT_EQ(new_requests("7E0", "06"),
            (Lines{"0600", "0620", "0640", "0660", "0680", "06A0", "0601", "0621", "0622", "0631", "06A2"}));

  // Two tests in one answer of several frames.
  const auto oxygen = monitors.at("01");
  EXPECT_EQ(oxygen["name"], "Oxygen sensor monitor bank 1 sensor 1");
  ASSERT_EQ(oxygen["tests"].size(), 2u);
  const auto first = oxygen["tests"][0];
  EXPECT_EQ(first["tid"], "01");
  EXPECT_EQ(first["name"], "Rich to lean sensor threshold voltage");
  EXPECT_EQ(first["uasid"], "0A");
  EXPECT_EQ(first["unit"], "mV");
  EXPECT_NEAR(first["value"].get<double>(), 449.692, 1e-3);
  EXPECT_EQ(first["passed"], true);

  EXPECT_EQ(monitors.at("21")["tests"][0]["passed"], true);
  const auto failing = monitors.at("22")["tests"][0];
  // A test id the standard names leave out has a null name.
  EXPECT_EQ(failing["name"], nullptr) << "the manufacturer's test";
  EXPECT_EQ(failing["passed"], false);
  // Fails because its value is above its maximum.
  EXPECT_GT(failing["value"].get<double>(), failing["max"].get<double>());
  const auto egr = monitors.at("31")["tests"][0];
  EXPECT_EQ(egr["value"], -10.0);
  EXPECT_EQ(egr["min"], -20.0);
  EXPECT_EQ(monitors.at("A2")["name"], "Misfire cylinder 1");
}

TEST_F(StandardValues, VehicleInformation) {
  const auto info = call("read_vehicle_information");
  ASSERT_TRUE(info) << info.error().message();
  // The expected VIN is read from the simulator's own state rather than written into the test.
  const auto vin = Json::parse(sim_->control("state"))["vin"];
  EXPECT_EQ((*info)["module_address"], "7E0");
  EXPECT_EQ((*info)["supported"], (Json{"02", "04", "06", "08", "0A"}));
  EXPECT_EQ((*info)["vin"], vin);
  EXPECT_EQ((*info)["calibration_ids"], (Json{"NL3A-14C204-AUF", "NL3A-14C204-AUB", "NL3P-14C336-AD"}));
  EXPECT_EQ((*info)["cvns"], (Json{"1A2B3C4D", "5E6F7081", "92A3B4C5"}));
  EXPECT_EQ((*info)["ecu_name"], "ECM-EngineControl");
  const auto tracking = (*info)["performance_tracking"];
  EXPECT_EQ(tracking["kind"], "spark");
  ASSERT_EQ(tracking["counters"].size(), 20u);
  EXPECT_EQ(tracking["counters"][1], (Json{{"key", "IGNCNTR"}, {"name", "Ignition cycles"}, {"value", 310}}));
}

TEST_F(StandardValues, RefusedArgumentsAndNoAdapter) {
  // Refused before anything is sent: one list holds a PID that is not hex, the other repeats 0C in
  // lower case.
  EXPECT_EQ(test::failure_of(call("read_pids", Json{{"pids", {"0C", "XYZ"}}})).kind, "InvalidArguments");
  EXPECT_EQ(test::failure_of(call("read_pids", Json{{"pids", {"0C", "0c"}}})).kind, "InvalidArguments");
  EXPECT_EQ(test::failure_of(call("read_monitor_tests", Json{{"moduleAddress", "7DF"}})).kind,
            "InvalidArguments");
  // After the disconnect, each of the four commands must fail with AdapterNotConnected, whether or
  // not it takes arguments.
  run(state_->adapter->disconnect());
  for (const auto* name : {"supported_pids", "read_pids", "read_monitor_tests", "read_vehicle_information"})
    EXPECT_EQ(test::failure_of(call(name)).kind, "AdapterNotConnected") << name;
}

}  // namespace
}  // namespace kestrune
