// Emission readiness monitors (OBD-II service 01, PIDs 01 and 41).
#include <array>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

// Display name, key and default description of one monitor; each table's order follows its bit
// order in the status bytes.
struct MonitorInfo {
  std::string_view name, key, description;
};

// Continuous monitors: bits 0-2, completion in bits 4-6 of byte B.
constexpr std::array<MonitorInfo, 3> kContinuous{{
    {"Misfire Monitor", "misfire", "Detects engine misfires that could damage catalytic converter"},
    {"Fuel System Monitor", "fuel_system", "Monitors fuel delivery, injectors, and closed-loop fuel trim"},
    {"Comprehensive Component Monitor", "ccm",
     "Monitors all emission-related sensors and actuators for rationality"},
}};

// Non-continuous monitors: supported in byte C, incomplete in byte D, bits 0-7.
constexpr std::array<MonitorInfo, 8> kNonContinuous{{
    {"Catalyst Monitor", "catalyst",
     "Evaluates catalytic converter efficiency — requires highway drive cycle"},
    {"Heated Catalyst", "heated_catalyst",
     "Tests catalyst pre-heating circuit (diesel / select applications)"},
    {"EVAP System", "evap", "Checks fuel vapor capture and purge — requires cold start + idle"},
    {"Secondary Air", "secondary_air", "Monitors secondary air injection for cold-start emissions"},
    {"A/C Refrigerant", "ac_refrigerant", "Checks refrigerant system for leaks (select vehicles)"},
    {"O2 Sensor Monitor", "o2_sensor", "Verifies oxygen sensor switching speed and response time"},
    {"O2 Sensor Heater", "o2_heater", "Tests heated oxygen sensor circuit and warm-up current draw"},
    {"EGR / VVT System", "egr_vvt",
     "Variable Valve Timing and EGR flow monitor — requires multiple drive cycles"},
}};

struct SampleMonitor {
  ReadinessStatus status;
  std::string_view description;  // empty: as in the monitor table
};
// Eleven entries: the first three go to kContinuous in order and the other eight to
// kNonContinuous, which is how mock_im_readiness indexes them.
constexpr std::array<SampleMonitor, 11> kSample{{
    {ReadinessStatus::complete, {}},
    {ReadinessStatus::complete, {}},
    {ReadinessStatus::complete, {}},
    {ReadinessStatus::incomplete, {}},
    {ReadinessStatus::not_applicable, "Not equipped on this vehicle"},
    {ReadinessStatus::incomplete,
     "Checks fuel vapor capture and purge system — requires cold start and idle"},
    {ReadinessStatus::not_applicable, "Not equipped on this vehicle"},
    {ReadinessStatus::not_applicable, "Not monitored on this vehicle configuration"},
    {ReadinessStatus::complete, "Verifies oxygen sensor switching and response time"},
    {ReadinessStatus::complete, "Tests heated oxygen sensor circuit and warm-up time"},
    {ReadinessStatus::incomplete, "Variable Valve Timing system monitor — requires multiple cold/hot cycles"},
}};

// An empty description falls back to the table's text, so kSample only spells out the descriptions
// it replaces.
ReadinessMonitor monitor(const MonitorInfo& info, ReadinessStatus status, std::string_view description = {}) {
  return {std::string(info.name), std::string(info.key), status,
          std::string(description.empty() ? info.description : description)};
}

// The first answer to the status request (41 and `pid`) that carries at least byte C; several
// modules may answer the functional address.
std::optional<std::vector<std::uint8_t>> status_bytes(const Result<elm327::ModuleAnswer>& answer,
                                                      std::uint8_t pid) {
  if (!answer) return std::nullopt;
  for (const auto& message : answer->messages.messages) {
    const auto& b = message.bytes;
    // Five bytes are 41, the PID, and bytes A, B and C; byte D may still be missing, which
    // data_byte turns into nothing.
    if (b.size() >= 5 && b[0] == 0x41 && b[1] == pid) return b;
  }
  return std::nullopt;
}

// Byte `n` of the data after the echo (A = 0); a missing one gives nothing.
std::optional<std::uint8_t> data_byte(const std::vector<std::uint8_t>& message, std::size_t n) {
  // Data byte n sits after the two echo bytes, at index n + 2.
  if (message.size() < n + 3) return std::nullopt;
  return message[n + 2];
}

}  // namespace

IMReadinessData DiagnosticsEngine::readiness_from_bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                                        std::uint8_t d, std::uint64_t timestamp_ms) {
  IMReadinessData data;
  // Byte A holds the lamp in bit 7 and the stored code count in the low seven bits: 0x83 gives
  // lamp on and 3 codes.
  data.mil_on = (a & 0x80) != 0;
  data.dtc_count = a & 0x7F;
  for (std::size_t n = 0; n < kContinuous.size(); ++n) {
    // Only completion bits 4–6 of B are read, so continuous monitors come out complete or
    // incomplete and never not_applicable; B 0x10 marks misfire incomplete.
    const bool incomplete = (b >> (n + 4)) & 1;
    data.continuous_monitors.push_back(
        monitor(kContinuous[n], incomplete ? ReadinessStatus::incomplete : ReadinessStatus::complete));
  }
  for (std::size_t n = 0; n < kNonContinuous.size(); ++n) {
    ReadinessStatus status = ReadinessStatus::not_applicable;
    // Bit n of C says the monitor is supported and bit n of D that it is incomplete: C 0x01 with D
    // 0x01 gives an incomplete catalyst and the other seven not_applicable.
    if ((c >> n) & 1) status = ((d >> n) & 1) ? ReadinessStatus::incomplete : ReadinessStatus::complete;
    data.non_continuous_monitors.push_back(monitor(kNonContinuous[n], status));
  }
  data.timestamp_ms = timestamp_ms;
  return data;
}

IMReadinessData DiagnosticsEngine::mock_im_readiness(std::uint64_t now) {
  IMReadinessData data;
  data.mil_on = true;
  data.dtc_count = 3;
  for (std::size_t n = 0; n < kContinuous.size(); ++n) {
    data.continuous_monitors.push_back(monitor(kContinuous[n], kSample[n].status, kSample[n].description));
  }
  for (std::size_t n = 0; n < kNonContinuous.size(); ++n) {
    // Skips past the three samples used by the continuous monitors.
    const auto& sample = kSample[kContinuous.size() + n];
    data.non_continuous_monitors.push_back(monitor(kNonContinuous[n], sample.status, sample.description));
  }
  data.timestamp_ms = now;
  return data;
}

asio::awaitable<IMReadinessData> DiagnosticsEngine::read_im_readiness() {
  if (co_await adapter_->serves_samples()) co_return mock_im_readiness(now_ms());
  // Taken before the requests, so the timestamp marks when the reading began rather than when it
  // ended.
  const std::uint64_t started = now_ms();

  // A failed answer or one without byte C leaves since_clear empty and every byte 0, which reports
  // lamp off, no codes, continuous monitors complete and the others not_applicable.
  const auto since_clear = status_bytes(co_await adapter_->request_module("7DF", "0101", 3), 0x01);
  const auto byte_or_zero = [&](std::size_t n) {
    return since_clear ? data_byte(*since_clear, n).value_or(0) : std::uint8_t{0};
  };
  const std::uint8_t a = byte_or_zero(0), b = byte_or_zero(1), c = byte_or_zero(2), d = byte_or_zero(3);

  // The current drive cycle's C and D where it gives them, else those since the codes were cleared.
  const auto this_cycle = status_bytes(co_await adapter_->request_module("7DF", "0141", 3), 0x41);
  // Falls back byte by byte, so an answer carrying C but not D still uses its own C; A and B come
  // from PID 01 in every case.
  const std::uint8_t c2 = this_cycle ? data_byte(*this_cycle, 2).value_or(c) : c;
  const std::uint8_t d2 = this_cycle ? data_byte(*this_cycle, 3).value_or(d) : d;
  co_return readiness_from_bytes(a, b, c2, d2, started);
}

}  // namespace kestrune::obd::diagnostics
