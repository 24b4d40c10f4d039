#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/src/bytes.hpp"
#include "sim/src/encoding.hpp"

namespace kestrune::sim {

enum class Bus { hs_can, ms_can };
std::string_view bus_name(Bus bus);  // "HS-CAN", "MS-CAN"

struct LiveValue {
  Encoding encoding = Encoding::byte;
  double value = 0;
  double drift = 0;
  bool follows_battery = false;  // the base value is the vehicle's battery voltage
};

struct DidValue {
  enum class Kind { hex, text, live };
  Kind kind = Kind::hex;
  Bytes bytes;  // hex and text
  LiveValue live;
};

// Codes as parse_dtc_entry reads them ("B1081", "B1318-13"); one code may be listed with several failure
// types, as a real module reports it.
struct DtcSet {
  std::vector<std::string> stored;
  std::vector<std::string> pending;
  std::vector<std::string> permanent;
};

struct FreezeFrame {
  std::string dtc;
  std::map<std::uint8_t, double> values;  // PID -> value
};

// Service 09 items of an emissions module.
struct ObdInfo {
  std::vector<std::string> calibration_ids;
  std::string ecu_name;
  std::vector<Bytes> cvns;              // four bytes each, one per calibration id
  std::vector<std::uint16_t> tracking;  // in-use performance counters (item 08, spark ignition)
};

// A module that answers requests of these services with "response pending" (7F <service> 78) at once
// and its real answer `delay` later, repeating the notice every 2 s meanwhile (ISO 14229 P2*).
struct ResponsePending {
  std::set<std::uint8_t> services;
  std::chrono::milliseconds delay{0};
  bool operator==(const ResponsePending&) const = default;
};

struct ModuleProfile {
  std::uint16_t address = 0;  // CAN request id; answers come from address + 8
  std::string name;
  Bus bus = Bus::hs_can;
  // An emissions module: answers the functional OBD-II address 7DF and the OBD-II services 01-0A. The
  // others answer those services with "service not supported" and report codes through ISO 14229.
  bool obd = false;
  std::uint8_t padding = 0x00;  // fills the unused bytes of the module's CAN frames
  // A service 01 request may ask for up to six values; a module of this kind answers only the
  // first (some older and non-compliant modules do).
  bool first_value_only = false;
  std::map<std::uint8_t, LiveValue> pids;
  // PIDs answered with fixed bytes, as given: multi-value ones (fuel system status, oxygen sensors,
  // catalyst temperatures, ...), {"hex": "..."} in the profile.
  std::map<std::uint8_t, Bytes> pid_bytes;
  // Service 06 test results, nine bytes each as the CAN format carries them: MID, TID, UASID, value,
  // minimum, maximum.
  std::vector<Bytes> monitor_tests;
  // Bytes B, C, D of PID 01 (since codes cleared) and PID 41 (this drive cycle).
  std::array<std::uint8_t, 3> readiness_since_clear{};
  std::array<std::uint8_t, 3> readiness_this_cycle{};
  DtcSet dtcs;
  std::optional<FreezeFrame> freeze_frame;
  std::optional<ObdInfo> obd_info;
  std::map<std::uint16_t, DidValue> dids;
  std::map<std::uint16_t, Bytes> as_built;  // DE01, DE02, ... -> block bytes
  std::optional<ResponsePending> response_pending;
};

struct VehicleProfile {
  std::string vin;
  double battery_voltage = 12.6;
  std::vector<ModuleProfile> modules;
};

std::expected<VehicleProfile, std::string> parse_profile(std::string_view json_text);
std::expected<VehicleProfile, std::string> load_profile(const std::filesystem::path& path);
nlohmann::json profile_to_json(const VehicleProfile& profile);
// Written to a temporary name and renamed into place, so a reader never sees half a file.
std::expected<void, std::string> save_profile(const VehicleProfile& profile,
                                              const std::filesystem::path& path);

// The built-in 2023 F-150 PowerBoost.
std::string_view default_profile_json();
VehicleProfile default_profile();

}  // namespace kestrune::sim
