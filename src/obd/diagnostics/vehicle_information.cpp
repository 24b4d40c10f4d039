// Vehicle information of one module (service 09): VIN, calibration ids and their check values,
// the module's name and the in-use performance tracking counters.
#include <algorithm>
#include <array>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

// Each service 09 request is handed to request_module with this many attempts.
constexpr unsigned kAttempts = 2;
// The positive answer to service 09 starts with 0x49, which is 0x40 plus the service. Messages are
// matched on this byte followed by the item number.
constexpr std::uint8_t kAnswer = 0x49;
// Only these six items are requested; any other item the bitmap lists is skipped.
constexpr std::uint8_t kVin = 0x02, kCalibrationIds = 0x04, kCvns = 0x06, kSparkTracking = 0x08,
                       kEcuName = 0x0A, kCompressionTracking = 0x0B;

struct CounterName {
  std::string_view key, name;
};

// Entry n names the n-th two-byte counter of item 08's data, so the order of these entries decides
// which count gets which name.
constexpr std::array<CounterName, 20> kSparkCounters{{
    {"OBDCOND", "OBD monitoring conditions encountered"},
    {"IGNCNTR", "Ignition cycles"},
    {"CATCOMP1", "Catalyst monitor completions, bank 1"},
    {"CATCOND1", "Catalyst monitor conditions encountered, bank 1"},
    {"CATCOMP2", "Catalyst monitor completions, bank 2"},
    {"CATCOND2", "Catalyst monitor conditions encountered, bank 2"},
    {"O2SCOMP1", "Oxygen sensor monitor completions, bank 1"},
    {"O2SCOND1", "Oxygen sensor monitor conditions encountered, bank 1"},
    {"O2SCOMP2", "Oxygen sensor monitor completions, bank 2"},
    {"O2SCOND2", "Oxygen sensor monitor conditions encountered, bank 2"},
    {"EGRCOMP", "EGR and/or VVT monitor completions"},
    {"EGRCOND", "EGR and/or VVT monitor conditions encountered"},
    {"AIRCOMP", "Secondary air monitor completions"},
    {"AIRCOND", "Secondary air monitor conditions encountered"},
    {"EVAPCOMP", "EVAP monitor completions"},
    {"EVAPCOND", "EVAP monitor conditions encountered"},
    {"SO2SCOMP1", "Secondary oxygen sensor monitor completions, bank 1"},
    {"SO2SCOND1", "Secondary oxygen sensor monitor conditions encountered, bank 1"},
    {"SO2SCOMP2", "Secondary oxygen sensor monitor completions, bank 2"},
    {"SO2SCOND2", "Secondary oxygen sensor monitor conditions encountered, bank 2"},
}};

// Used for item 0B in the same way: entry n names the n-th counter.
constexpr std::array<CounterName, 18> kCompressionCounters{{
    {"OBDCOND", "OBD monitoring conditions encountered"},
    {"IGNCNTR", "Ignition cycles"},
    {"HCCATCOMP", "NMHC catalyst monitor completions"},
    {"HCCATCOND", "NMHC catalyst monitor conditions encountered"},
    {"NCATCOMP", "NOx/SCR catalyst monitor completions"},
    {"NCATCOND", "NOx/SCR catalyst monitor conditions encountered"},
    {"NADSCOMP", "NOx adsorber monitor completions"},
    {"NADSCOND", "NOx adsorber monitor conditions encountered"},
    {"PMCOMP", "PM filter monitor completions"},
    {"PMCOND", "PM filter monitor conditions encountered"},
    {"EGSCOMP", "Exhaust gas sensor monitor completions"},
    {"EGSCOND", "Exhaust gas sensor monitor conditions encountered"},
    {"EGRCOMP", "EGR and/or VVT monitor completions"},
    {"EGRCOND", "EGR and/or VVT monitor conditions encountered"},
    {"BPCOMP", "Boost pressure monitor completions"},
    {"BPCOND", "Boost pressure monitor conditions encountered"},
    {"FUELCOMP", "Fuel monitor completions"},
    {"FUELCOND", "Fuel monitor conditions encountered"},
}};

// Gives the item's hex digits that follow "09" in a request.
std::string hex(std::uint8_t byte) {
  return util::hex_compact(std::array<std::uint8_t, 1>{byte});
}

// The data after 49, the item and the item count of the first answer to `item`.
std::span<const std::uint8_t> item_data(const elm327::AssembledAnswer& answer, std::uint8_t item) {
  // A missing message, or one too short to hold 49, the item and its count, yields an empty span.
  // Callers then produce empty results.
  const auto* message = answer.find({kAnswer, item});
  if (message == nullptr || message->bytes.size() < 3) return {};
  // Skips the 49, the item and the count byte.
  return std::span(message->bytes).subspan(3);
}

}  // namespace

std::vector<std::string> DiagnosticsEngine::cvns_from(const elm327::AssembledAnswer& answer) {
  std::vector<std::string> cvns;
  const auto data = item_data(answer, kCvns);
  // Whole four-byte groups only: 10 data bytes give two CVNs, and the last two bytes are dropped.
  for (std::size_t at = 0; at + 4 <= data.size(); at += 4)
    cvns.push_back(util::hex_compact(data.subspan(at, 4)));
  return cvns;
}

std::vector<ObdVehicleInformation::Counter> DiagnosticsEngine::tracking_from(
    const elm327::AssembledAnswer& answer, std::uint8_t item) {
  // Item 0B picks the compression names; any other item gets the spark names.
  const std::span<const CounterName> names =
      item == kCompressionTracking ? std::span<const CounterName>(kCompressionCounters) : kSparkCounters;
  std::vector<ObdVehicleInformation::Counter> counters;
  const auto data = item_data(answer, item);
  // Each counter is a big-endian pair, and an odd trailing byte is ignored. Data 00 05 01 2C gives
  // 5 and then 300, since 0x01 << 8 | 0x2C = 300.
  for (std::size_t n = 0; 2 * n + 2 <= data.size(); ++n) {
    // Counters past the standard's list are the manufacturer's.
    const std::string key = n < names.size() ? std::string(names[n].key) : "COUNTER" + std::to_string(n + 1);
    const std::string name =
        n < names.size() ? std::string(names[n].name) : "Counter " + std::to_string(n + 1);
    counters.push_back({key, name, static_cast<std::uint32_t>(data[2 * n] << 8 | data[2 * n + 1])});
  }
  return counters;
}

asio::awaitable<Result<ObdVehicleInformation>> DiagnosticsEngine::read_vehicle_information(
    std::string address) {
  if (co_await adapter_->serves_samples()) co_return std::unexpected(OBDError::adapter_not_connected());
  ObdVehicleInformation info;
  // The item bitmap comes first; if that request fails, the whole read fails with its error.
  auto bitmap = co_await adapter_->request_module(address, "0900", kAttempts);
  if (!bitmap) co_return std::unexpected(std::move(bitmap.error()));
  const auto* mask = bitmap->messages.find({kAnswer, 0x00});
  // The answer needs 49, 00 and four bitmap bytes, so fewer than six bytes counts as no data.
  if (mask == nullptr || mask->bytes.size() < 6) co_return std::unexpected(OBDError::no_data(address));
  // Items beyond 0x20 carry nothing this reading shows.
  info.supported = support_range(0x00, std::span(mask->bytes).subspan(2, 4)).pids;
  // Items are read one request each, in the order support_range lists them.
  for (const auto item : info.supported) {
    if (item != kVin && item != kCalibrationIds && item != kCvns && item != kSparkTracking &&
        item != kEcuName && item != kCompressionTracking)
      continue;
    auto answer = co_await adapter_->request_module(address, "09" + hex(item), kAttempts);
    if (!answer) continue;  // an item that fails stays empty; the others are still read
    const auto& messages = answer->messages;
    const std::array<std::uint8_t, 2> prefix{kAnswer, item};
    // Only the six items above get past the filter, so default handles just 08 and 0B.
    switch (item) {
      case kVin:
        info.vin = printable_text_from(messages, prefix);
        break;
      case kCalibrationIds:
        info.calibration_ids = calibration_ids_from(messages);
        break;
      case kCvns:
        info.cvns = cvns_from(messages);
        break;
      case kEcuName:
        info.ecu_name = printable_text_from(messages, prefix);
        break;
      default:
        info.tracking = tracking_from(messages, item);
        // If both tracking items are supported, whichever is read later replaces the counters and
        // the kind of the first.
        info.tracking_kind = item == kSparkTracking ? "spark" : "compression";
        break;
    }
  }
  // Returned even when every item failed; the failed items stay empty.
  co_return info;
}

}  // namespace kestrune::obd::diagnostics
