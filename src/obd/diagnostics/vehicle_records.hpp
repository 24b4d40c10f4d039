/*
 * Plain records that the diagnostics engine fills from a module scan, a vehicle information read
 * and manufacturer reads, with to_string functions that give the text of their enums. Optional
 * fields stay empty where nothing was read, and enum fields start at their unknown value.
 * Defaulted equality compares the records field by field.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obd/elm327/bus.hpp"

namespace kestrune::obd::diagnostics {

enum class ModuleStatus : std::uint8_t { ok, fault, noresponse, unknown };

// Each named enumerator gets its own text; unknown, and any value outside the enumerators, falls
// through to "unknown".
constexpr std::string_view to_string(ModuleStatus status) {
  switch (status) {
    case ModuleStatus::ok:
      return "ok";
    case ModuleStatus::fault:
      return "fault";
    case ModuleStatus::noresponse:
      return "noresponse";
    case ModuleStatus::unknown:
      break;
  }
  return "unknown";
}

// One module found by a scan.
struct ECUModule {
  std::string address;
  std::string name;
  std::string protocol;
  // Stays unknown until a scan sets it.
  ModuleStatus status = ModuleStatus::unknown;
  std::uint32_t dtc_count = 0;
  std::optional<std::string> firmware_version;

  bool operator==(const ECUModule&) const = default;
};

inline constexpr std::string_view kScanProtocol = "ISO 15765-4 CAN";

// The engine's reading of a VIN: model year (0 when unknown), make, model, engine, plant.
struct VINDecoded {
  std::uint32_t year = 0;
  std::string make, model, engine, plant;

  bool operator==(const VINDecoded&) const = default;
};

struct VehicleInfoData {
  std::string vin;
  std::vector<std::string> calibration_ids;
  std::optional<std::string> ecu_name;
  std::optional<VINDecoded> vin_decoded;
};

struct ECUSoftwareInfo {
  std::string module_address;
  std::string module_name;
  std::optional<std::string> software_part_number, hardware_part_number, manufacturing_date, serial_number;
  // False by default, so a record that was never filled from an answer reads as not answered.
  bool responded = false;

  bool operator==(const ECUSoftwareInfo&) const = default;
};

enum class TransferCaseMode : std::uint8_t { two_high, four_auto, four_high, four_low, neutral, unknown };
enum class ExhaustValveState : std::uint8_t { open, closed, unknown };

// The array is indexed by the enumerator's value, so its order must follow the enum's. For
// example, four_low is 3 and gives "4L". A new enumerator needs a name at the same position, or
// the lookup reads past the array.
constexpr std::string_view to_string(TransferCaseMode mode) {
  constexpr std::array<std::string_view, 6> names{"2H", "4A", "4H", "4L", "NEUTRAL", "UNKNOWN"};
  return names[static_cast<std::size_t>(mode)];
}

// Indexed the same way: closed is 1 and gives "CLOSED".
constexpr std::string_view to_string(ExhaustValveState state) {
  constexpr std::array<std::string_view, 3> names{"OPEN", "CLOSED", "UNKNOWN"};
  return names[static_cast<std::size_t>(state)];
}

// Manufacturer values of the powertrain, transmission, hybrid, transfer case and rear axle
// modules; nothing where the identifier could not be read.
struct FordExtendedData {
  std::optional<double> trans_fluid_temp, trans_fluid_temp_raw, torque_actual, torque_request;
  // Stays unknown when the transfer case value was not read.
  TransferCaseMode transfer_case_mode = TransferCaseMode::unknown;
  std::optional<double> boost_pressure_kpa, boost_pressure_psi, hv_battery_soc, hv_battery_temp,
      hv_battery_voltage;
  ExhaustValveState exhaust_valve_state = ExhaustValveState::unknown;
  std::optional<double> rear_axle_temp;
  std::uint64_t timestamp_ms = 0;
};

}  // namespace kestrune::obd::diagnostics
