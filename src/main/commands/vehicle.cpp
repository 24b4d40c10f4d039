// What is on the vehicle and what the vehicle is, and the Ford manufacturer values.
#include <algorithm>
#include <cmath>

#include "main/commands/commands.hpp"
#include "obd/diagnostics/modules.hpp"
#include "obd/vehicle/identification.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;
using namespace obd::diagnostics;
using obd::vehicle::ModuleInfo;
using obd::vehicle::VehicleInfo;

namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// NaN and infinity become null as well as an absent value, because JSON numbers cannot carry them.
Json optional_number(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

// The status is spelled by its `to_string` name. A missing firmware version becomes null.
Json to_json(const ECUModule& m) {
  return Json{{"address", m.address},     {"name", m.name},
              {"protocol", m.protocol},   {"status", to_string(m.status)},
              {"dtc_count", m.dtc_count}, {"firmware_version", optional_text(m.firmware_version)}};
}

Json to_json(const VINDecoded& v) {
  return Json{
      {"year", v.year}, {"make", v.make}, {"model", v.model}, {"engine", v.engine}, {"plant", v.plant}};
}

Json to_json(const VehicleInfoData& info) {
  return Json{{"vin", info.vin},
              {"calibration_ids", info.calibration_ids},
              {"ecu_name", optional_text(info.ecu_name)},
              {"vin_decoded", info.vin_decoded ? to_json(*info.vin_decoded) : Json(nullptr)}};
}

Json to_json(const ECUSoftwareInfo& info) {
  return Json{{"module_address", info.module_address},
              {"module_name", info.module_name},
              {"software_part_number", optional_text(info.software_part_number)},
              {"hardware_part_number", optional_text(info.hardware_part_number)},
              {"manufacturing_date", optional_text(info.manufacturing_date)},
              {"serial_number", optional_text(info.serial_number)},
              {"responded", info.responded}};
}

// Each module carries its bus as a name and whether it answered, so absent modules are listed too.
Json to_json(const VehicleInfo& info) {
  Json modules = Json::array();
  for (const auto& m : info.modules) {
    modules.push_back(Json{{"id", m.id},
                           {"name", m.name},
                           {"description", m.description},
                           {"bus", obd::elm327::to_string(m.bus)},
                           {"present", m.present}});
  }
  return Json{{"vin", info.vin},
              {"year", info.year ? Json(*info.year) : Json(nullptr)},
              {"make", optional_text(info.make)},
              {"model", optional_text(info.model)},
              {"modules", std::move(modules)}};
}

// Every optional reading goes through `optional_number`, so an absent reading and a non-finite one
// both appear as null. The two mode fields are spelled by name.
Json to_json(const FordExtendedData& d) {
  return Json{{"trans_fluid_temp", optional_number(d.trans_fluid_temp)},
              {"trans_fluid_temp_raw", optional_number(d.trans_fluid_temp_raw)},
              {"torque_actual", optional_number(d.torque_actual)},
              {"torque_request", optional_number(d.torque_request)},
              {"transfer_case_mode", to_string(d.transfer_case_mode)},
              {"boost_pressure_kpa", optional_number(d.boost_pressure_kpa)},
              {"boost_pressure_psi", optional_number(d.boost_pressure_psi)},
              {"hv_battery_soc", optional_number(d.hv_battery_soc)},
              {"hv_battery_temp", optional_number(d.hv_battery_temp)},
              {"hv_battery_voltage", optional_number(d.hv_battery_voltage)},
              {"exhaust_valve_state", to_string(d.exhaust_valve_state)},
              {"rear_axle_temp", optional_number(d.rear_axle_temp)},
              {"timestamp_ms", d.timestamp_ms}};
}

// Each network's modules on their network: HS-CAN first, then MS-CAN, one move there at most.
asio::awaitable<CommandResult> scan_modules(AppState& state, const Json&) {
  std::vector<obd::diagnostics::ECUModule> modules;
  // With a sample source, one scan runs under the engine lock without holding any network and
  // without re-sorting the results.
  if (co_await state.adapter->serves_samples()) {
    auto engine = co_await state.diagnostics->lock();
    modules = co_await engine->scan_modules();
  } else {
    for (const auto bus : {obd::elm327::CANBus::HighSpeed, obd::elm327::CANBus::MidSpeed}) {
      // The network is held before the engine lock, the same order the dispatcher keeps. Both are
      // released at the end of each pass, so the high-speed hold ends before the mid-speed one is
      // taken.
      auto held = co_await state.router->hold(bus);
      // A failed hold ends the whole command. Modules already found on the first network are
      // dropped.
      if (!held) co_return std::unexpected(std::move(held.error()));
      auto engine = co_await state.diagnostics->lock();
      auto found = co_await engine->scan_modules(std::string(obd::elm327::to_string(bus)));
      modules.insert(modules.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    }
    // In the table's order, as the scan probes them.
    const auto& order = obd::diagnostics::known_ford_modules();
    // A module's rank is the position of its address in the known table. An address not in the
    // table gets the table's size and so sorts after every known one.
    const auto rank = [&](const obd::diagnostics::ECUModule& m) {
      return std::find_if(order.begin(), order.end(), [&](const auto& k) { return k.first == m.address; }) -
             order.begin();
    };
    // A stable sort keeps the found order among equal ranks. Unknown addresses, or one address
    // found on both networks, stay high-speed first.
    std::stable_sort(modules.begin(), modules.end(),
                     [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  }
  Json out = Json::array();
  for (const auto& m : modules) out.push_back(to_json(m));
  co_return out;
}

// Runs on the adapter alone: its exchanges are kept apart from the engine's only by the
// adapter's own port lock.
asio::awaitable<CommandResult> detect_vehicle(AppState& state, const Json&) {
  auto info = co_await obd::vehicle::detect_vehicle(*state.adapter);
  if (!info) co_return std::unexpected(std::move(info.error()));
  // The VIN is noted only after detection succeeds, before the answer is sent.
  co_await note_vin(state, info->vin);
  co_return to_json(*info);
}

asio::awaitable<CommandResult> read_vehicle_info(AppState& state, const Json&) {
  auto engine = co_await state.diagnostics->lock();
  // This command has no failure path: whatever the engine answers is converted.
  co_return to_json(co_await engine->read_vehicle_info());
}

asio::awaitable<CommandResult> read_ecu_software_info(AppState& state, const Json& args) {
  // The argument is required here, so the route below has no fallback module.
  auto address = text_arg(args, "moduleAddress");
  auto engine = co_await state.diagnostics->lock();
  co_return to_json(co_await engine->read_ecu_software_info(std::move(address)));
}

asio::awaitable<CommandResult> read_ford_extended(AppState& state, const Json&) {
  auto engine = co_await state.diagnostics->lock();
  co_return to_json(co_await engine->read_ford_extended());
}

}  // namespace

void register_vehicle_commands(CommandTable& table) {
  // Holds each network in turn itself.
  table.emplace("scan_modules", Command{{}, scan_modules});
  // Pings modules on both networks, moving the adapter between them.
  table.emplace("detect_vehicle", Command{{}, detect_vehicle, Route::exclusive()});
  // Reads the VIN, which may try other protocols: the adapter to itself.
  table.emplace("read_vehicle_info", Command{{}, read_vehicle_info, Route::exclusive()});
  table.emplace("read_ecu_software_info", Command{{{"moduleAddress", ArgType::module_address}},
                                                  read_ecu_software_info,
                                                  Route::module_at("/moduleAddress")});
  // Runs on the high-speed network.
  table.emplace("read_ford_extended", Command{{}, read_ford_extended, Route::high_speed()});
}

}  // namespace kestrune::commands
