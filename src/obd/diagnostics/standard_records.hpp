#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "obd/diagnostics/pid_table.hpp"

namespace kestrune::obd::diagnostics {

// A service 01 PID a module supports, as its support bitmaps list it.
struct SupportedPid {
  std::uint8_t pid = 0;
  const PidSpec* spec = nullptr;  // nothing for a PID the table does not know
};

// Why a requested PID has no values.
enum class PidStatus : std::uint8_t {
  ok,
  not_supported,  // the module's support bitmaps leave it out
  not_answered,   // the module answered the request without it
  cut,            // the answer ended inside its data
  unreadable,     // the answer went on with a PID of unknown size before it
  failed,         // the request itself failed (silence, refusal, adapter)
};

// One requested PID: its values, or why it has none.
struct PidReading {
  std::uint8_t pid = 0;
  const PidSpec* spec = nullptr;
  PidStatus status = PidStatus::ok;
  std::vector<PidValue> values;
  std::string reason;  // empty when read
};

// One test of an on-board monitor (service 06, CAN format).
struct MonitorTest {
  std::uint8_t tid = 0;
  std::uint8_t uasid = 0;
  std::optional<std::string> name;  // standard tests only; the others are the manufacturer's
  double value = 0, min = 0, max = 0;
  std::string unit;
  bool passed = false;
};

struct MonitorResult {
  std::uint8_t mid = 0;
  std::string name;
  std::vector<MonitorTest> tests;
  std::string reason;  // why the monitor was not read; empty when it was
};

// Service 09 of one module; what it does not support or did not answer stays empty.
struct ObdVehicleInformation {
  std::vector<std::uint8_t> supported;
  std::optional<std::string> vin;
  std::vector<std::string> calibration_ids;
  std::vector<std::string> cvns;  // hex, four bytes each
  std::optional<std::string> ecu_name;
  struct Counter {
    std::string key, name;
    std::uint32_t value = 0;
  };
  // In-use performance tracking: "spark" (0908) or "compression" (090B) ignition counters.
  std::optional<std::string> tracking_kind;
  std::vector<Counter> tracking;
};

}  // namespace kestrune::obd::diagnostics
