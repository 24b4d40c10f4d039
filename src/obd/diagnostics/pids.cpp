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

struct PidFormula {
  std::string_view pid;
  int bytes;  // 1: A only, 2: A and B
  double (*value)(double a, double b);
};

// SAE J1979 formulas of the PIDs the application reads.
constexpr std::array<PidFormula, 12> kPidTable{{
    {"04", 1, [](double a, double) { return a * 100.0 / 255.0; }},
    {"05", 1, [](double a, double) { return a - 40.0; }},
    {"06", 1, [](double a, double) { return (a - 128.0) * 100.0 / 128.0; }},
    {"07", 1, [](double a, double) { return (a - 128.0) * 100.0 / 128.0; }},
    {"0B", 1, [](double a, double) { return a; }},
    {"0C", 2, [](double a, double b) { return (256.0 * a + b) / 4.0; }},
    {"0D", 1, [](double a, double) { return a; }},
    {"0E", 1, [](double a, double) { return a / 2.0 - 64.0; }},
    {"0F", 1, [](double a, double) { return a - 40.0; }},
    {"10", 2, [](double a, double b) { return (256.0 * a + b) / 100.0; }},
    {"11", 1, [](double a, double) { return a * 100.0 / 255.0; }},
    {"42", 2, [](double a, double b) { return (256.0 * a + b) / 1000.0; }},
}};

const PidFormula* find_formula(std::string_view pid) {
  for (const auto& f : kPidTable) {
    if (f.pid == pid) return &f;
  }
  return nullptr;
}

// Byte n of the data (A = 0, B = 1).
Result<double> data_byte(std::string_view data, std::size_t n) {
  if (data.size() < 2 * n + 2)
    return std::unexpected(OBDError::invalid_response("Data too short", std::string(data)));
  const auto pair = data.substr(2 * n, 2);
  if (!util::is_hex(pair)) {
    return std::unexpected(
        OBDError::invalid_response("invalid digit found in string", std::string(data.substr(2 * n))));
  }
  return static_cast<double>(std::stoul(std::string(pair), nullptr, 16));
}

// One service 01 request asks for this many values at most (ISO 15765-4).
constexpr std::size_t kValuesPerRequest = 6;
constexpr unsigned kLiveAttempts = 2;
constexpr std::string_view kPowertrain = "7E0";

// Failures of the link rather than answers of the module: they say nothing of what it takes.
bool link_failure(const OBDError& error) {
  using K = OBDError::Kind;
  const auto kind = error.kind();
  return kind == K::Timeout || kind == K::AdapterDisconnected || kind == K::AdapterNotConnected ||
         kind == K::SerialPortError || elm327::ELM327Adapter::is_adapter_reset(error);
}

}  // namespace

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Result<double> DiagnosticsEngine::decode_pid_value(std::string_view pid, std::string_view data) {
  const PidFormula* formula = find_formula(util::to_upper(pid));
  if (formula == nullptr) {
    return std::unexpected(OBDError::invalid_response("Unknown PID: " + std::string(pid), std::string(data)));
  }
  const auto a = data_byte(data, 0);
  if (!a) return a;
  double b = 0;
  if (formula->bytes == 2) {
    const auto second = data_byte(data, 1);
    if (!second) return second;
    b = *second;
  }
  return formula->value(*a, b);
}

std::map<std::uint8_t, double> DiagnosticsEngine::decode_pid_values(const elm327::AssembledAnswer& answer) {
  std::map<std::uint8_t, double> values;
  const auto* message = answer.find({0x41});
  if (message == nullptr) return values;
  const auto& b = message->bytes;
  // Each value is its PID and as many data bytes as the PID has: a PID of unknown size ends
  // the walk, since where the next one starts is then unknown.
  for (std::size_t at = 1; at < b.size();) {
    const std::string pid = util::hex_compact(std::span(b).subspan(at, 1));
    const auto* formula = find_formula(pid);
    const auto size = formula ? static_cast<std::size_t>(formula->bytes) : 0;
    if (formula == nullptr || at + 1 + size > b.size()) break;
    const auto value = decode_pid_value(pid, util::hex_compact(std::span(b).subspan(at + 1, size)));
    if (value) values[b[at]] = *value;
    at += 1 + size;
  }
  return values;
}

asio::awaitable<Result<double>> DiagnosticsEngine::read_pid(std::string request) {
  auto answer = co_await adapter_->request_module(std::string(kPowertrain), request, kLiveAttempts);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto echo = util::parse_hex(request);
  if (!echo || echo->size() < 2) co_return std::unexpected(OBDError::no_data(request));
  (*echo)[0] = 0x41;
  // The answer echoes 41 and the PID; a value needs at least one byte after them.
  const auto* message = answer->messages.find(*echo);
  if (message == nullptr || message->bytes.size() <= echo->size())
    co_return std::unexpected(OBDError::no_data(request));
  co_return decode_pid_value(std::string_view(request).substr(2),
                             util::hex_compact(std::span(message->bytes).subspan(echo->size())));
}

LiveData DiagnosticsEngine::synthetic_live_data(std::uint64_t now) {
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

std::optional<bool> DiagnosticsEngine::takes_several_values() const {
  // What was learnt over an earlier link may be another vehicle's.
  if (adapter_->link_generation() != several_values_link_) return std::nullopt;
  return several_values_;
}

void DiagnosticsEngine::remember_several_values(bool takes) {
  several_values_ = takes;
  several_values_link_ = adapter_->link_generation();
  adapter_->trace(takes ? "The engine module answers several values per request"
                        : "The engine module answers one value per request: values are asked singly");
}

asio::awaitable<LiveData> DiagnosticsEngine::read_live_data() {
  if (co_await adapter_->serves_samples()) co_return synthetic_live_data(now_ms());
  LiveData data;
  std::vector<const LiveField*> singly;
  for (std::size_t first = 0; first < kLiveFields.size(); first += kValuesPerRequest) {
    const auto group =
        std::span(kLiveFields).subspan(first, std::min(kValuesPerRequest, kLiveFields.size() - first));
    const auto known = takes_several_values();
    if (known == false) {
      for (const auto& field : group) singly.push_back(&field);
      continue;
    }
    std::string request = "01";
    for (const auto& field : group) request += field.request.substr(2);
    // The first such request of a link is the question itself: asked once.
    auto answer = co_await adapter_->request_module(std::string(kPowertrain), request,
                                                    known == true ? kLiveAttempts : 1);
    const auto values = answer ? decode_pid_values(answer->messages) : std::map<std::uint8_t, double>{};
    bool all = true;
    for (const auto& field : group) {
      const auto pid = util::parse_hex(field.request.substr(2));
      const auto value = values.find((*pid)[0]);
      if (value == values.end()) {
        all = false;
        singly.push_back(&field);  // a value missing from the answer is asked for on its own
      } else {
        data.*field.field = value->second;
      }
    }
    // A partial answer, a refusal or silence says the module takes one value at a time.
    if (!known && (answer || !link_failure(answer.error()))) remember_several_values(all);
  }
  for (const auto* field : singly) {
    const auto value = co_await read_pid(std::string(field->request));
    data.*field->field = value ? *value : 0.0;
  }
  data.timestamp_ms = now_ms();
  co_return data;
}

}  // namespace kestrune::obd::diagnostics
