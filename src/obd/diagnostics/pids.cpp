// OBD-II parameter decoding and the live-data reading.
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

// A PID whose answer is one number: those decode_pid_value answers.
const PidSpec* single_number(std::string_view pid) {
  // Accepts exactly two hex characters naming one PID whose spec has a single linear or signed
  // value: "0C" yields the engine speed spec, while "01" (many values) and "1C" (an enumeration)
  // yield nullptr.
  const auto byte = util::parse_hex(pid);
  if (pid.size() != 2 || !byte) return nullptr;
  const auto* spec = find_pid_spec((*byte)[0]);
  if (spec == nullptr || spec->values.size() != 1) return nullptr;
  const auto formula = spec->values[0].formula;
  return formula == Formula::linear || formula == Formula::signed_linear ? spec : nullptr;
}

// Byte n of the data (A = 0, B = 1).
Result<double> data_byte(std::string_view data, std::size_t n) {
  // Byte n is the hex pair at characters 2n and 2n+1: for data "1AF8", n = 1 reads "F8" (248), and
  // n = 2 needs 6 characters and fails as too short.
  if (data.size() < 2 * n + 2)
    return std::unexpected(OBDError::invalid_response("Data too short", std::string(data)));
  const auto pair = data.substr(2 * n, 2);
  if (!util::is_hex(pair)) {
    return std::unexpected(
        OBDError::invalid_response("invalid digit found in string", std::string(data.substr(2 * n))));
  }
  return static_cast<double>(std::stoul(std::string(pair), nullptr, 16));
}

// Attempts passed to request_module for each live read.
constexpr unsigned kLiveAttempts = 2;
constexpr std::string_view kPowertrain = "7E0";

}  // namespace

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch would give a negative count, which is clamped to 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Result<double> DiagnosticsEngine::decode_pid_value(std::string_view pid, std::string_view data) {
  const PidSpec* spec = single_number(pid);
  if (spec == nullptr) {
    return std::unexpected(OBDError::invalid_response("Unknown PID: " + std::string(pid), std::string(data)));
  }
  // Reads exactly spec->bytes pairs from the text and ignores any further characters; PID "0C"
  // with data "1AF8" gives bytes 0x1A, 0xF8 and the result 1726.
  std::vector<std::uint8_t> bytes;
  for (std::size_t n = 0; n < spec->bytes; ++n) {
    const auto byte = data_byte(data, n);
    if (!byte) return std::unexpected(byte.error());
    bytes.push_back(static_cast<std::uint8_t>(*byte));
  }
  // single_number admits only specs with one linear or signed value and no presence bit, so
  // value_of yields a double here.
  return std::get<double>(decode_pid(*spec, bytes).front().value);
}

std::map<std::uint8_t, double> DiagnosticsEngine::decode_pid_values(const elm327::AssembledAnswer& answer) {
  // Every PID 00–FF goes to parse_pid_answer as the second argument; readings that are not ok,
  // have no values, or whose first value is not a number are dropped.
  std::vector<std::uint8_t> every(0x100);
  for (std::size_t pid = 0; pid < every.size(); ++pid) every[pid] = static_cast<std::uint8_t>(pid);
  std::map<std::uint8_t, double> values;
  for (const auto& reading : parse_pid_answer(answer, every)) {
    if (reading.status != PidStatus::ok || reading.values.empty()) continue;
    if (const auto* number = std::get_if<double>(&reading.values.front().value))
      values[reading.pid] = *number;
  }
  return values;
}

asio::awaitable<Result<double>> DiagnosticsEngine::read_pid(std::string request) {
  auto answer = co_await adapter_->request_module(std::string(kPowertrain), request, kLiveAttempts);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Request text such as "010C" becomes bytes 01 0C; replacing the first with 0x41 gives the echo
  // 41 0C that the answer message is looked up by.
  auto echo = util::parse_hex(request);
  if (!echo || echo->size() < 2) co_return std::unexpected(OBDError::no_data(request));
  (*echo)[0] = 0x41;
  // The answer echoes 41 and the PID; a value needs at least one byte after them.
  const auto* message = answer->messages.find(*echo);
  if (message == nullptr || message->bytes.size() <= echo->size())
    co_return std::unexpected(OBDError::no_data(request));
  // The PID text is the request past its first two characters, and the data is the bytes after the
  // echo turned back into hex for decode_pid_value.
  co_return decode_pid_value(std::string_view(request).substr(2),
                             util::hex_compact(std::span(message->bytes).subspan(echo->size())));
}

LiveData DiagnosticsEngine::synthetic_live_data(std::uint64_t now) {
  // Seconds since the epoch drive three sines of different rates; where all three are 0 the values
  // are 750 rpm, 90 °C coolant and 15 % throttle.
  const double t = static_cast<double>(now) / 1000.0;
  const double s1 = std::sin(0.1 * t), s2 = std::sin(0.3 * t), s3 = std::sin(0.7 * t);
  LiveData d;
  d.rpm = 750 + 50 * s1 + 15 * s3;
  d.speed = 0;
  d.coolant_temp = 90 + 2 * s1;
  d.intake_temp = 32 + 1.5 * s1;
  d.throttle_position = 15 + 2 * s2;
  d.engine_load = 22 + 3 * s2;
  d.timing_advance = 12 + 2 * s3;
  d.maf_rate = 4.5 + 0.5 * s2;
  d.fuel_trim_short_1 = 1.2 + 1.5 * s3;
  d.fuel_trim_long_1 = 3.5 + 0.8 * s1;
  d.battery_voltage = 14.2 + 0.1 * s1;
  d.intake_pressure = 33 + 2 * s2;
  d.timestamp_ms = now;
  return d;
}

asio::awaitable<LiveData> DiagnosticsEngine::read_live_data() {
  if (co_await adapter_->serves_samples()) co_return synthetic_live_data(now_ms());
  std::vector<std::uint8_t> pids;
  // Each field's request past its first two characters is parsed as the PID byte, and the readings
  // are then paired with kLiveFields index by index.
  for (const auto& field : kLiveFields) pids.push_back((*util::parse_hex(field.request.substr(2)))[0]);
  const auto readings = co_await read_pid_readings(std::string(kPowertrain), pids);
  LiveData data;
  for (std::size_t i = 0; i < kLiveFields.size(); ++i) {
    const auto& values = readings[i].values;
    const auto* number = values.empty() ? nullptr : std::get_if<double>(&values.front().value);
    // A missing reading or a value that is not a number leaves the field at 0.0.
    data.*kLiveFields[i].field = number != nullptr ? *number : 0.0;
  }
  data.timestamp_ms = now_ms();
  co_return data;
}

}  // namespace kestrune::obd::diagnostics
