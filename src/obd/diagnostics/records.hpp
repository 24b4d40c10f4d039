#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::obd::diagnostics {

// Twelve current values of the powertrain module, in the interface's order.
struct LiveData {
  double rpm = 0, speed = 0, coolant_temp = 0, intake_temp = 0, throttle_position = 0, engine_load = 0,
         timing_advance = 0, maf_rate = 0, fuel_trim_short_1 = 0, fuel_trim_long_1 = 0, battery_voltage = 0,
         intake_pressure = 0;
  std::uint64_t timestamp_ms = 0;
};

enum class DTCStatus { stored, pending, permanent };

struct DTC {
  std::string code;  // "P0300"
  DTCStatus status = DTCStatus::stored;
  std::optional<std::string> description;  // filled by the interface's code table

  bool operator==(const DTC&) const = default;
};

struct DTCResult {
  std::string module_address;
  std::string module_name;
  std::vector<DTC> dtcs;
};

// Values stored with the powertrain module's first code; nothing where a value was not read.
struct FreezeFrameData {
  std::string dtc_code;
  std::optional<double> rpm, speed, coolant_temp, engine_load, fuel_trim_short, fuel_trim_long, intake_pressure,
      timing_advance, intake_temp, maf_rate, throttle_position;
};

enum class ReadinessStatus { complete, incomplete, not_applicable, not_supported };

struct ReadinessMonitor {
  std::string name;
  std::string key;
  ReadinessStatus status = ReadinessStatus::complete;
  std::string description;
};

struct IMReadinessData {
  bool mil_on = false;
  std::uint32_t dtc_count = 0;
  std::vector<ReadinessMonitor> continuous_monitors;
  std::vector<ReadinessMonitor> non_continuous_monitors;
  std::uint64_t timestamp_ms = 0;
};

}  // namespace kestrune::obd::diagnostics
