// Emission readiness monitors (OBD-II service 01, PIDs 01 and 41).
#include <array>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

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

ReadinessMonitor monitor(const MonitorInfo& info, ReadinessStatus status, std::string_view description = {}) {
  return {std::string(info.name), std::string(info.key), status,
          std::string(description.empty() ? info.description : description)};
}

// The first line that starts with `prefix` and has at least 10 characters, spaces removed.
std::optional<std::string> status_line(const Result<elm327::ResponseLines>& lines, std::string_view prefix) {
  if (!lines) return std::nullopt;
  for (const auto& line : *lines) {
    std::string compact = line;
    std::erase(compact, ' ');
    if (compact.starts_with(prefix) && compact.size() >= 10) return compact;
  }
  return std::nullopt;
}

// Byte at characters `at`, `at`+1 of the line; missing or not hex gives nothing.
std::optional<std::uint8_t> byte_at(const std::string& line, std::size_t at) {
  if (line.size() < at + 2) return std::nullopt;
  const auto bytes = util::parse_hex(std::string_view(line).substr(at, 2));
  if (!bytes) return std::nullopt;
  return (*bytes)[0];
}

}  // namespace

IMReadinessData DiagnosticsEngine::readiness_from_bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                                        std::uint8_t d, std::uint64_t timestamp_ms) {
  IMReadinessData data;
  data.mil_on = (a & 0x80) != 0;
  data.dtc_count = a & 0x7F;
  for (std::size_t n = 0; n < kContinuous.size(); ++n) {
    const bool incomplete = (b >> (n + 4)) & 1;
    data.continuous_monitors.push_back(
        monitor(kContinuous[n], incomplete ? ReadinessStatus::incomplete : ReadinessStatus::complete));
  }
  for (std::size_t n = 0; n < kNonContinuous.size(); ++n) {
    ReadinessStatus status = ReadinessStatus::not_applicable;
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
    const auto& sample = kSample[kContinuous.size() + n];
    data.non_continuous_monitors.push_back(monitor(kNonContinuous[n], sample.status, sample.description));
  }
  data.timestamp_ms = now;
  return data;
}

asio::awaitable<IMReadinessData> DiagnosticsEngine::read_im_readiness() {
  if (!co_await adapter_->is_connected()) co_return mock_im_readiness(now_ms());
  const std::uint64_t started = now_ms();

  const auto since_clear = status_line(co_await adapter_->send_can_frame("7DF", "0101", 3), "4101");
  const auto byte_or_zero = [&](std::size_t at) {
    return since_clear ? byte_at(*since_clear, at).value_or(0) : std::uint8_t{0};
  };
  const std::uint8_t a = byte_or_zero(4), b = byte_or_zero(6), c = byte_or_zero(8), d = byte_or_zero(10);

  // The current drive cycle's C and D where it gives them, else those since the codes were cleared.
  const auto this_cycle = status_line(co_await adapter_->send_can_frame("7DF", "0141", 3), "4141");
  const std::uint8_t c2 = this_cycle ? byte_at(*this_cycle, 8).value_or(c) : c;
  const std::uint8_t d2 = this_cycle ? byte_at(*this_cycle, 10).value_or(d) : d;
  co_return readiness_from_bytes(a, b, c2, d2, started);
}

}  // namespace kestrune::obd::diagnostics
