// Module discovery, vehicle identity and Ford manufacturer values: against the virtual truck,
// and against scripted adapters for the answers a truck rarely gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>

#include "main/commands/commands.hpp"
#include "main/dispatcher.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/command_harness.hpp"
#include "support/pty_responder.hpp"
#include "support/run_async.hpp"

namespace kestrune::obd::diagnostics {
namespace {

using elm327::CANBus;
using sim::testing::SimProcess;
using test::PtyResponder;
using Lines = std::vector<std::string>;
using Steps = std::vector<PtyResponder::Step>;

Steps answer(const Lines& lines) {
  return {PtyResponder::answer(lines)};
}

// The command layer over one adapter, connected by each fixture in its own way.
using VehicleCommands = test::CommandHarness;

// The command layer connected to a simulator started with the given options.
class SimulatedTruck : public VehicleCommands {
 protected:
  void start(std::vector<std::string> args, std::uint64_t timeout_ms) {
    sim_.emplace(std::move(args));
    state_->adapter->set_timeout_ms(timeout_ms);
    auto connected = run(state_->adapter->connect(sim_->path()));
    ASSERT_TRUE(connected) << connected.error().message();
  }
  std::optional<SimProcess> sim_;
};

class DiscoveryTruck : public SimulatedTruck {
 protected:
  void SetUp() override { start({}, 2000); }
};

TEST_F(DiscoveryTruck, ScanProbesEachModuleOnItsNetwork) {
  const auto scan = call("scan_modules");
  ASSERT_TRUE(scan) << scan.error();
  std::map<std::string, Json> by_address;
  for (const auto& m : *scan) by_address[m["address"]] = m;
  // Every known address answers something on a live network, so every one is listed.
  ASSERT_EQ(by_address.size(), known_ford_modules().size()) << scan->dump();

  EXPECT_EQ(by_address["7E0"]["status"], "fault");
  EXPECT_EQ(by_address["7E0"]["dtc_count"], 2);
  EXPECT_EQ(by_address["7E0"]["firmware_version"], nullptr);
  for (const auto* present : {"7E1", "7E2", "760", "737", "7D0", "716", "764", "7C4"}) {
    EXPECT_NE(by_address[present]["status"], "noresponse") << present;
  }
  // The body modules are on MS-CAN, where the scan asks them: they are there, and speak only the
  // diagnostic services.
  for (const auto* body : {"726", "720", "727", "740", "750", "751", "730", "7A0"}) {
    EXPECT_EQ(by_address[body]["status"], "unknown") << body;
    EXPECT_EQ(by_address[body]["dtc_count"], 0) << body;
  }
}

// Adapters and vehicles that differ from the default simulator in timing and in what they take.
class AwkwardTruck : public SimulatedTruck {
 protected:
  Result<Lines> send(std::string command) { return run(state_->adapter->send_command(std::move(command))); }
  static std::string profile(const char* name) { return sim::testing::SimProcess::profile(name); }
};

TEST_F(AwkwardTruck, ASlowAnswerNeverBecomesTheNextCommandsAnswer) {
  // The first request after a protocol choice takes longer than the adapter is given.
  start({"--first-request-delay", "1500"}, 700);
  testing::internal::CaptureStdout();
  ASSERT_FALSE(send("0100"));
  const auto protocol = send("ATDPN");
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(protocol) << protocol.error().message();
  EXPECT_EQ(*protocol, Lines{"6"}) << trace;
  EXPECT_NE(trace.find("interrupting the adapter"), std::string::npos) << trace;
  state_->adapter->set_timeout_ms(3000);
  // Every OBD module answers the functional request, each with its own monitors.
  const auto monitors = send("0100");
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  for (const auto& line : *monitors) EXPECT_TRUE(line.starts_with("41 00")) << line;
}

TEST_F(AwkwardTruck, RefusedLinesNeverCountAsModules) {
  // No MS-CAN at all, and an adapter that answers "?" to a counted identifier read.
  start({"--profile", profile("hs_only_truck.json"), "--no-count-on", "22"}, 2000);
  const auto vehicle = call("detect_vehicle");
  ASSERT_TRUE(vehicle) << vehicle.error();
  std::map<std::string, bool> present;
  for (const auto& m : (*vehicle)["modules"]) present[m["id"]] = m["present"];
  EXPECT_EQ(present, (std::map<std::string, bool>{
                         {"7E0", true}, {"7E1", true}, {"726", false}, {"720", false}, {"760", true}}));
  // The identifier reads went without the count, and still read.
  const auto blocks = call("read_module", {{"moduleId", "7E0"}});
  ASSERT_TRUE(blocks) << blocks.error();
  EXPECT_FALSE((*blocks)["blocks"].empty());
}

TEST_F(DiscoveryTruck, DetectVehicleVisitsBothNetworks) {
  ASSERT_EQ(sim_->control("silence 720"), "OK");
  auto [vehicle, trace] = call_traced("detect_vehicle");
  ASSERT_TRUE(vehicle) << vehicle.error();
  EXPECT_EQ((*vehicle)["vin"], "1FTFW1E50PFA12345");
  EXPECT_EQ((*vehicle)["year"], 2023);
  EXPECT_EQ((*vehicle)["make"], "Ford");
  EXPECT_EQ((*vehicle)["model"], "F-150");
  Lines found;
  for (const auto& m : (*vehicle)["modules"]) {
    found.push_back(m["id"].get<std::string>() + " " + m["bus"].get<std::string>() + " " +
                    (m["present"].get<bool>() ? "present" : "absent"));
  }
  EXPECT_EQ(found, (Lines{"7E0 HS-CAN present", "7E1 HS-CAN present", "726 MS-CAN present",
                          "720 MS-CAN absent", "760 HS-CAN present"}));
  for (const auto* line :
       {"[ELM327] Starting vehicle detection...", "[ELM327] Scanning for module: BCM (726)",
        "[ELM327] Pinging module 0x726", "[ELM327] Module 0x726 responded",
        "[ELM327] Module 0x720 did not respond: No data received from module 720",
        "[ELM327] Vehicle detection complete. Found 4 modules."}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(run(state_->adapter->current_bus()), CANBus::HighSpeed) << "the last module is on HS-CAN";
}

TEST_F(DiscoveryTruck, VehicleAndSoftwareInformation) {
  const auto info = call("read_vehicle_info");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(),
            R"({"vin":"1FTFW1E50PFA12345","calibration_ids":["NL3A-14C204-AUF","NL3A-14C204-AUB",)"
            R"("NL3P-14C336-AD"],"ecu_name":"ECM-EngineControl","vin_decoded":{"year":2023,"make":"Ford",)"
            R"("model":"F-150","engine":"3.5L PowerBoost Hybrid","plant":"Dearborn, MI"}})");

  EXPECT_EQ(call("read_ecu_software_info", {{"moduleAddress", "7E0"}})->dump(),
            R"({"module_address":"7E0","module_name":"PCM - Powertrain Control Module",)"
            R"("software_part_number":"NL3T-14C204-AUF","hardware_part_number":"NL3T-14C204-AA",)"
            R"("manufacturing_date":"2023-11-05","serial_number":"A3PE1127","responded":true})");
  // The tyre pressure module is on MS-CAN: it is asked there.
  EXPECT_EQ(call("read_ecu_software_info", {{"moduleAddress", "7A0"}})->dump(),
            R"({"module_address":"7A0","module_name":"TPMS - Tire Pressure Monitoring",)"
            R"("software_part_number":"NL3T-1A150-AB","hardware_part_number":"NL3T-1A150-AA",)"
            R"("manufacturing_date":"2023-02-19","serial_number":"T7PM4519","responded":true})");
}

TEST_F(DiscoveryTruck, FordExtendedReadsOnHsCanWhateverNetworkWasChosen) {
  const auto hs = call("read_ford_extended");
  ASSERT_TRUE(hs) << hs.error();
  for (const auto* key : {"trans_fluid_temp", "torque_actual", "torque_request", "boost_pressure_kpa",
                          "boost_pressure_psi", "hv_battery_soc", "hv_battery_temp", "hv_battery_voltage"}) {
    EXPECT_TRUE((*hs)[key].is_number()) << key << hs->dump();
  }
  EXPECT_EQ((*hs)["trans_fluid_temp_raw"], (*hs)["trans_fluid_temp"]);
  EXPECT_EQ((*hs)["exhaust_valve_state"], "CLOSED");
  // The transfer case and rear axle identifiers are asked of 7A5 and 7A7, which are on MS-CAN:
  // the read, which runs with live data, does not leave HS-CAN for them.
  EXPECT_EQ((*hs)["transfer_case_mode"], "UNKNOWN");
  EXPECT_EQ((*hs)["rear_axle_temp"], nullptr);

  // The user's choice of MS-CAN does not take the engine values away.
  ASSERT_TRUE(call("switch_bus", {{"bus", "MS-CAN"}}));
  const auto after = call("read_ford_extended");
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE((*after)["torque_actual"].is_number()) << after->dump();
  EXPECT_EQ((*after)["exhaust_valve_state"], "CLOSED");
}

// An adapter on a scripted pty, marked connected. The script sees each command with the
// header the adapter last set.
class DiscoveryScripted : public VehicleCommands {
 protected:
  using Script = std::function<Lines(const std::string& header, const std::string& command)>;

  void start(Script script) {
    responder_.emplace([this, script = std::move(script)](const std::string& cmd) -> Steps {
      if (cmd.starts_with("ATSH")) {
        header_ = cmd.substr(4);
        return answer({"OK"});
      }
      auto lines = script(header_, cmd);
      if (lines.empty()) return {};  // no answer at all
      return answer(lines);
    });
    state_->adapter->set_timeout_ms(300);
    ASSERT_TRUE(run(state_->adapter->open_port(responder_->path(), 38400)));
    run(state_->adapter->set_status(elm327::ConnectionStatus::connected));
  }
  // Requests other than header commands, as "header request".
  Lines requests() const {
    Lines out;
    std::string header;
    for (const auto& c : responder_->commands()) {
      if (c.starts_with("ATSH")) {
        header = c.substr(4);
      } else if (!c.starts_with("AT")) {  // the network selection is not a module's request
        out.push_back(header + " " + PtyResponder::without_count(c));
      }
    }
    return out;
  }

  std::string header_;
  std::optional<PtyResponder> responder_;
};

// A truck that answers the VIN and the first As-Built block of every module.
Lines vin_and_blocks(const std::string&, const std::string& cmd) {
  if (cmd == "ATRV") return {"12.6V"};
  if (cmd == "0100") return {"41 00 BE 3F A8 13"};
  if (cmd == "0902") return {"014", "49 02 01 31 46 41", "36 50 38 43 46 30 4E", "35 31 30 30 30 30 31"};
  if (cmd == "22DE01") return {"62 DE 01 00 11"};
  if (cmd.starts_with("AT")) return {"OK"};
  return {"NO DATA"};
}

TEST_F(DiscoveryScripted, ScanJudgesEachProbe) {
  start([](const std::string& header, const std::string& cmd) -> Lines {
    if (cmd == "0100") {
      if (header == "7E0" || header == "7E1" || header == "7E2") return {"41 00 BE 3F A8 13"};
      if (header == "726") return {"7F 01 11"};
      if (header == "760") return {};  // silent: the adapter times out
      return {"NO DATA"};
    }
    if (cmd == "0101" && header == "7E0") return {"41 01 83 07 65 04"};
    if (cmd == "0101" && header == "7E1") return {"41 01 00 07 65 04"};
    if (cmd == "0101" && header == "7E2") return {"43 01 83 07 65 04"};
    return {"NO DATA"};
  });
  const auto scan = call("scan_modules");
  ASSERT_TRUE(scan) << scan.error();
  Lines listed;
  for (const auto& m : *scan) {
    listed.push_back(m["address"].get<std::string>() + " " + m["status"].get<std::string>() + " " +
                     std::to_string(m["dtc_count"].get<int>()));
  }
  ASSERT_EQ(listed.size(), 19u) << "the silent module is left out";
  EXPECT_EQ(Lines(listed.begin(), listed.begin() + 5),
            (Lines{"7E0 fault 3", "7E1 ok 0", "7E2 ok 0", "726 unknown 0", "720 noresponse 0"}))
      << "a module that refuses the OBD service is there, its codes unknown to this probe";
  EXPECT_EQ((*scan)[0]["protocol"], "ISO 15765-4 CAN");

  // One attempt per probe, the status request only where the probe was answered.
  const auto sent = requests();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& r) { return r.ends_with(" 0100"); }), 20);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& r) { return r.ends_with(" 0101"); }), 3);
}

TEST_F(DiscoveryScripted, DetectVehicleWithoutMsCan) {
  start([](const std::string& header, const std::string& cmd) -> Lines {
    if (cmd == "ATSPB") return {"?"};
    if (cmd == "22DE01" && header == "7E1") return {"7F 22 31"};
    return vin_and_blocks(header, cmd);
  });
  testing::internal::CaptureStderr();
  auto [vehicle, trace] = call_traced("detect_vehicle");
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(vehicle) << vehicle.error();
  EXPECT_EQ((*vehicle)["vin"], "1FA6P8CF0N5100001");
  EXPECT_EQ((*vehicle)["year"], 2022);
  EXPECT_EQ((*vehicle)["model"], "Mustang GT");
  Lines found;
  for (const auto& m : (*vehicle)["modules"]) {
    found.push_back(m["id"].get<std::string>() + (m["present"].get<bool>() ? " present" : " absent"));
  }
  EXPECT_EQ(found, (Lines{"7E0 present", "7E1 absent", "760 present"}));
  EXPECT_NE(trace.find("Failed to switch to bus for BCM: Invalid response: AT command failed: ATSPB"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Failed to switch to bus for IPC: "), std::string::npos);
  EXPECT_NE(trace.find("Vehicle detection complete. Found 2 modules."), std::string::npos);
}

TEST_F(DiscoveryScripted, DetectVehicleFailsOnlyOnTheVin) {
  start([](const std::string& header, const std::string& cmd) -> Lines {
    if (cmd == "0902") return {"49 02 01 31 46 41"};
    return vin_and_blocks(header, cmd);
  });
  const auto vehicle = call("detect_vehicle");
  ASSERT_FALSE(vehicle);
  const auto error = failure_json(vehicle.error());
  Lines keys;
  for (const auto& [key, value] : error.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Lines{"kind", "message", "hint", "recoverable", "needsHardwareCheck"}));
  EXPECT_NE(error["message"].get<std::string>().find("Invalid VIN length: 3 (expected 17)"),
            std::string::npos)
      << vehicle.error();
  for (const auto& r : requests()) EXPECT_FALSE(r.ends_with("22DE01")) << "no module is pinged";
}

TEST_F(DiscoveryScripted, SoftwareAndVehicleInformationFromPartialAnswers) {
  start([](const std::string& header, const std::string& cmd) -> Lines {
    if (header != "726" && header != "7E0") return {"NO DATA"};
    if (cmd == "22F18B") return {"62 F1 8B 09 01 02"};
    if (cmd == "22F18C") return {"62 F1 8C 20 53 4E 31 20"};
    if (cmd == "22F189" || cmd == "090A") return {"NO DATA"};  // asked again: nobody answered
    if (cmd == "0904") return {"49 04 01 41 42 00 00 43", "49 04 02 44 00 00"};
    if (cmd == "0902") return {"NO DATA"};
    if (cmd.starts_with("AT") || cmd == "0100") return vin_and_blocks(header, cmd);
    return {"7F 22 31"};
  });
  const auto software = call("read_ecu_software_info", {{"moduleAddress", "726"}});
  ASSERT_TRUE(software) << software.error();
  EXPECT_EQ(
      software->dump(),
      R"({"module_address":"726","module_name":"BCM - Body Control Module","software_part_number":null,)"
      R"("hardware_part_number":null,"manufacturing_date":"2009-01-02","serial_number":"SN1",)"
      R"("responded":true})");
  const auto sent = requests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "726 22F189"), 3) << "three attempts for a text identifier";
  const auto commands = responder_->commands();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(Lines(commands.begin(), commands.begin() + 4), (Lines{"ATPB8104", "ATSPB", "ATSH726", "22F1891"}))
      << "the module's network first; then one header, and the identifier goes under it";

  const auto info = call("read_vehicle_info");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(),
            R"({"vin":"Unknown","calibration_ids":["AB","CD"],"ecu_name":null,"vin_decoded":null})");
  const auto all = requests();
  EXPECT_EQ(std::count(all.begin(), all.end(), "7E0 090A"), 2) << "two attempts for a service 09 item";
}

TEST_F(DiscoveryScripted, FordExtendedDecodesEachIdentifier) {
  const std::map<std::string, Lines> answers = {
      {"7E1 224001", {"62 40 01 7A"}},    {"7E0 2240A3", {"62 40 A3 08 E8"}}, {"7E0 2240A4", {"62 40 A4 08"}},
      {"7A5 220100", {"62 01 00 20"}},    {"7E0 221810", {"62 18 10 03 F7"}}, {"7E2 224860", {"7F 22 31"}},
      {"7E2 224861", {"62 48 61 0F F2"}}, {"7E2 224865", {"62 48 65 50"}},    {"7E0 222B10", {"62 2B 10 01"}},
      {"7A7 221900", {"62 19 00 5F"}},
  };
  start([&](const std::string& header, const std::string& cmd) -> Lines {
    if (cmd.starts_with("AT")) return {"OK"};
    const auto found = answers.find(header + " " + cmd);
    return found == answers.end() ? Lines{"NO DATA"} : found->second;
  });
  auto data = call("read_ford_extended");
  ASSERT_TRUE(data) << data.error();
  EXPECT_GT((*data)["timestamp_ms"].get<std::uint64_t>(), 0u);
  EXPECT_NEAR((*data)["boost_pressure_psi"].get<double>(), 0.175 * 0.14504, 1e-9);
  EXPECT_NEAR((*data)["hv_battery_voltage"].get<double>(), 408.2, 1e-9);
  data->erase("timestamp_ms");
  data->erase("boost_pressure_psi");
  data->erase("hv_battery_voltage");
  EXPECT_EQ(
      data->dump(),
      R"({"trans_fluid_temp":82.0,"trans_fluid_temp_raw":82.0,"torque_actual":140.0,"torque_request":null,)"
      R"("transfer_case_mode":"4A","boost_pressure_kpa":101.5,"hv_battery_soc":null,"hv_battery_temp":40.0,)"
      R"("exhaust_valve_state":"OPEN","rear_axle_temp":55.0})");

  // Each identifier after its header, in a fixed order; a refused one is asked once: the
  // refusal is the module's answer.
  EXPECT_EQ(requests(), (Lines{"7E1 224001", "7E0 2240A3", "7E0 2240A4", "7A5 220100", "7E0 221810",
                               "7E2 224860", "7E2 224861", "7E2 224865", "7E0 222B10", "7A7 221900"}));
}

// A truck without the hybrid and transfer case modules: each missing module is asked once (both
// attempts), not for every identifier it would have.
TEST_F(DiscoveryScripted, FordExtendedAsksAMissingModuleOnce) {
  start([](const std::string& header, const std::string& cmd) -> Lines {
    if (cmd.starts_with("AT")) return {"OK"};
    if (header == "7E2" || header == "7A5") return {"NO DATA"};
    if (cmd == "221810") return {"62 18 10 03 F7"};
    return {"7F 22 31"};
  });
  auto data = call("read_ford_extended");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["boost_pressure_kpa"], 101.5);
  for (const auto* key : {"hv_battery_soc", "hv_battery_voltage", "hv_battery_temp", "trans_fluid_temp"})
    EXPECT_EQ((*data)[key], nullptr) << key;
  EXPECT_EQ((*data)["transfer_case_mode"], "UNKNOWN");
  EXPECT_EQ(requests(), (Lines{"7E1 224001", "7E0 2240A3", "7E0 2240A4", "7A5 220100", "7A5 220100",
                               "7E0 221810", "7E2 224860", "7E2 224860", "7E0 222B10", "7A7 221900"}));
}

}  // namespace
}  // namespace kestrune::obd::diagnostics
