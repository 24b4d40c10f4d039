// Ford manufacturer identifiers read with UDS Read Data By Identifier (22, answer 62).
#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "obd/diagnostics/engine.hpp"
#include "obd/elm327/response.hpp"
#include "obd/uds/services.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

// Each identifier request is sent with this many attempts, passed through to `request_module`.
constexpr unsigned kMode22Attempts = 2;
constexpr double kStandardAtmosphereKpa = 101.325;
constexpr double kPsiPerKpa = 0.14504;

// One identifier read: the module's request address, the identifier, and whether its value is one
// data byte or two.
struct Mode22Read {
  std::string_view address;
  std::string_view did;
  bool word;  // two data bytes
};

// In reading order.
constexpr std::array<Mode22Read, 10> kReads{{
    {"7E1", "4001", false},
    {"7E0", "40A3", true},
    {"7E0", "40A4", true},
    {"7A5", "0100", false},
    {"7E0", "1810", true},
    {"7E2", "4860", false},
    {"7E2", "4861", true},
    {"7E2", "4865", false},
    {"7E0", "2B10", false},
    {"7A7", "1900", false},
}};

// Keeps the value and drops the error, so any failed read or decode becomes an empty value.
std::optional<double> value(Result<double> read) {
  if (!read) return std::nullopt;
  return *read;
}

// Applies `decode` only to a value that is present; an empty read stays empty.
std::optional<double> map(std::optional<double> read, double (*decode)(double)) {
  if (!read) return std::nullopt;
  return decode(*read);
}

// Offset of 40: a raw byte of 122 gives 82 °C.
double celsius(double a) {
  return a - 40;
}
// Half a unit per count, less 1000: a word of 2760 gives 1380 - 1000 = 380 Nm.
double torque_nm(double w) {
  return w * 0.5 - 1000;
}
// A word of 1031 gives 103.1.
double tenths(double w) {
  return w * 0.1;
}
// A byte of 172 gives 172 * 100 / 255 ≈ 67.45 %.
double percent_of_255(double a) {
  return a * 100 / 255;
}

}  // namespace

// Builds the expected echo from the request by turning its first byte into the positive-response
// code, finds the message that begins with it, and reads the data bytes after it big-endian.
Result<double> DiagnosticsEngine::mode22_value(const elm327::AssembledAnswer& answer,
                                               std::string_view request, std::size_t bytes,
                                               const std::string& address) {
  // The answer echoes 62 and the identifier of the request.
  auto echo = util::parse_hex(request);
  // A request that is not hex, or is empty, cannot give an echo, and is reported as NoData for the
  // address.
  if (!echo || echo->empty()) return std::unexpected(OBDError::no_data(address));
  (*echo)[0] = uds::positive_response(uds::kReadDataByIdentifier);
  const auto* message = answer.find(*echo);
  // An answer shorter than the echo plus the wanted data bytes counts as no data, not as a partial
  // value.
  if (message == nullptr || message->bytes.size() < echo->size() + bytes)
    return std::unexpected(OBDError::no_data(address));
  double out = 0;
  // Most significant byte first: for 62 40 A3 0A C8 with two bytes, 0x0A * 256 + 0xC8 = 2760.
  for (std::size_t i = 0; i < bytes; ++i) out = out * 256 + message->bytes[echo->size() + i];
  return out;
}

// An adapter error is passed on unchanged; only the first data byte is used.
asio::awaitable<Result<double>> DiagnosticsEngine::read_mode22(std::string address, std::string request) {
  auto answer = co_await adapter_->request_module(address, request, kMode22Attempts);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return mode22_value(answer->messages, request, 1, address);
}

asio::awaitable<Result<double>> DiagnosticsEngine::read_mode22_word(std::string address,
                                                                    std::string request) {
  auto answer = co_await adapter_->request_module(address, request, kMode22Attempts);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Same as `read_mode22`, but the first two data bytes form one word.
  co_return mode22_value(answer->messages, request, 2, address);
}

// Only these exact byte values name a mode; any other byte, or no read, is unknown.
TransferCaseMode DiagnosticsEngine::transfer_case_mode_from(std::optional<double> byte) {
  if (!byte) return TransferCaseMode::unknown;
  if (*byte == 0x10) return TransferCaseMode::two_high;
  if (*byte == 0x20) return TransferCaseMode::four_auto;
  if (*byte == 0x30) return TransferCaseMode::four_high;
  if (*byte == 0x40) return TransferCaseMode::four_low;
  if (*byte == 0x50) return TransferCaseMode::neutral;
  return TransferCaseMode::unknown;
}

// 0 is closed and 1 is open; anything else, or no read, is unknown.
ExhaustValveState DiagnosticsEngine::exhaust_valve_state_from(std::optional<double> byte) {
  if (!byte) return ExhaustValveState::unknown;
  if (*byte == 0) return ExhaustValveState::closed;
  if (*byte == 1) return ExhaustValveState::open;
  return ExhaustValveState::unknown;
}

// 103.1 kPa gives a gauge of 1.775 kPa, times 0.14504, about 0.26 psi; a pressure at or below one
// atmosphere never gives negative boost.
double DiagnosticsEngine::boost_psi_from_kpa(double kpa) {
  const double gauge = kpa - kStandardAtmosphereKpa;
  return gauge > 0 ? gauge * kPsiPerKpa : 0;
}

// The sample values agree with the decoders, e.g. 103.1 kPa and 0.26 psi.
FordExtendedData DiagnosticsEngine::mock_ford_extended(std::uint64_t timestamp_ms) {
  FordExtendedData d;
  d.trans_fluid_temp = 82.0;
  d.trans_fluid_temp_raw = 82.0;
  d.torque_actual = 380.0;
  d.torque_request = 395.0;
  d.transfer_case_mode = TransferCaseMode::four_auto;
  d.boost_pressure_kpa = 103.1;
  d.boost_pressure_psi = 0.26;
  d.hv_battery_soc = 67.4;
  d.hv_battery_temp = 28.5;
  d.hv_battery_voltage = 408.2;
  d.exhaust_valve_state = ExhaustValveState::closed;
  d.rear_axle_temp = 55.0;
  d.timestamp_ms = timestamp_ms;
  return d;
}

asio::awaitable<FordExtendedData> DiagnosticsEngine::read_ford_extended() {
  if (co_await adapter_->serves_samples()) co_return mock_ford_extended(now_ms());

  FordExtendedData d;
  d.timestamp_ms = now_ms();

  // Strictly one after another; a module that is missing only leaves its values empty. One that
  // gave no answer at all (most trucks have no hybrid module at 7E2) is not asked for its further
  // identifiers in this reading: each would cost the adapter's whole time-out twice over, every
  // second while the live data runs, for the same empty value.
  std::array<std::optional<double>, kReads.size()> raw;
  std::vector<std::string_view> silent;
  // The position in `kReads` decides the field each value lands in, by the structured binding
  // below.
  for (std::size_t i = 0; i < kReads.size(); ++i) {
    const auto& read = kReads[i];
    if (std::ranges::find(silent, read.address) != silent.end()) continue;
    const std::string request = uds::read_data_by_identifier(read.did);
    auto answer = co_await adapter_->request_module(std::string(read.address), request, kMode22Attempts);
    if (!answer) {
      const auto kind = answer.error().kind();
      // Only NoData and Timeout silence the module's later identifiers; any other error skips just
      // this identifier.
      if (kind == OBDError::Kind::NoData || kind == OBDError::Kind::Timeout) silent.push_back(read.address);
      continue;
    }
    // The answer may still hold no usable data; that read then stays empty.
    raw[i] = value(mode22_value(answer->messages, request, read.word ? 2 : 1, std::string(read.address)));
  }
  // The names must follow `kReads` in order: index 6 (4861, a word) is the voltage and index 7
  // (4865) the temperature, so reordering either list silently swaps fields.
  const auto& [trans_temp, torque_actual, torque_request, transfer_case, manifold, soc, hv_voltage, hv_temp,
               exhaust, rear_axle] = raw;

  d.trans_fluid_temp = map(trans_temp, celsius);
  // There is no separate raw reading; the raw field repeats the decoded one.
  d.trans_fluid_temp_raw = d.trans_fluid_temp;
  d.torque_actual = map(torque_actual, torque_nm);
  d.torque_request = map(torque_request, torque_nm);
  d.transfer_case_mode = transfer_case_mode_from(transfer_case);
  d.boost_pressure_kpa = map(manifold, tenths);
  // PSI is only filled when the manifold pressure was read.
  if (d.boost_pressure_kpa) d.boost_pressure_psi = boost_psi_from_kpa(*d.boost_pressure_kpa);
  d.hv_battery_soc = map(soc, percent_of_255);
  d.hv_battery_voltage = map(hv_voltage, tenths);
  d.hv_battery_temp = map(hv_temp, celsius);
  d.exhaust_valve_state = exhaust_valve_state_from(exhaust);
  d.rear_axle_temp = map(rear_axle, celsius);
  co_return d;
}

}  // namespace kestrune::obd::diagnostics
