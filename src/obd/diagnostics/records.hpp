#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::obd::diagnostics {

// Twelve current values of the powertrain module, in the interface's order.
struct LiveData {
  double rpm = 0, speed = 0, coolant_temp = 0, intake_temp = 0, throttle_position = 0, engine_load = 0,
         timing_advance = 0, maf_rate = 0, fuel_trim_short_1 = 0, fuel_trim_long_1 = 0, battery_voltage = 0,
         intake_pressure = 0;
  std::uint64_t timestamp_ms = 0;
};

// Each live value with the service 01 request that asks for it alone, in the reading's order.
struct LiveField {
  std::string_view request;
  double LiveData::*field;
};
inline constexpr std::array<LiveField, 12> kLiveFields{{
    {"010C", &LiveData::rpm},
    {"010D", &LiveData::speed},
    {"0105", &LiveData::coolant_temp},
    {"010F", &LiveData::intake_temp},
    {"0111", &LiveData::throttle_position},
    {"0104", &LiveData::engine_load},
    {"010E", &LiveData::timing_advance},
    {"0110", &LiveData::maf_rate},
    {"0106", &LiveData::fuel_trim_short_1},
    {"0107", &LiveData::fuel_trim_long_1},
    {"0142", &LiveData::battery_voltage},
    {"010B", &LiveData::intake_pressure},
}};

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
  std::optional<double> rpm, speed, coolant_temp, engine_load, fuel_trim_short, fuel_trim_long,
      intake_pressure, timing_advance, intake_temp, maf_rate, throttle_position;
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
