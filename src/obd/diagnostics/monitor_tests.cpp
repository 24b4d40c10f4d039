// On-board monitoring test results (service 06, the CAN format of SAE J1979): which monitors a
// module supports, and each test's value and limits in the unit its scaling id names.
#include <algorithm>
#include <array>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

// Each service 06 request is sent with this many attempts.
constexpr unsigned kAttempts = 2;
// The positive answer to service 06 (06 + 0x40).
constexpr std::uint8_t kAnswer = 0x46;
// 1 + 1 + 1 + 2 + 2 + 2 bytes.
constexpr std::size_t kRecordBytes = 9;  // MID, TID, UASID, value, minimum, maximum

// A unit and scaling id: value = raw * scale + offset, raw signed for the ids from 0x80.
struct Scaling {
  std::uint8_t id;
  std::string_view unit;
  double scale;
  double offset = 0;
};

// Searched linearly by id; an id not listed here makes `monitor_test` report raw numbers.
constexpr std::array kScalings{
    Scaling{0x01, "", 1},
    Scaling{0x02, "", 0.1},
    Scaling{0x03, "", 0.01},
    Scaling{0x04, "", 0.001},
    Scaling{0x05, "", 0.0000305},
    Scaling{0x06, "", 0.000305},
    Scaling{0x07, "rpm", 0.25},
    Scaling{0x08, "km/h", 0.01},
    Scaling{0x09, "km/h", 1},
    Scaling{0x0A, "mV", 0.122},
    Scaling{0x0B, "V", 0.001},
    Scaling{0x0C, "V", 0.01},
    Scaling{0x0D, "mA", 0.00390625},
    Scaling{0x0E, "A", 0.001},
    Scaling{0x0F, "A", 0.01},
    Scaling{0x10, "ms", 1},
    Scaling{0x11, "ms", 100},
    Scaling{0x12, "s", 1},
    Scaling{0x13, "mΩ", 1},
    Scaling{0x14, "Ω", 1},
    Scaling{0x15, "kΩ", 1},
    Scaling{0x16, "°C", 0.1, -40},
    Scaling{0x17, "kPa", 0.01},
    Scaling{0x18, "kPa", 0.0117},
    Scaling{0x19, "kPa", 0.079},
    Scaling{0x1A, "kPa", 1},
    Scaling{0x1B, "kPa", 10},
    Scaling{0x1C, "°", 0.01},
    Scaling{0x1D, "°", 0.5},
    Scaling{0x1E, "ratio", 0.0000305},
    Scaling{0x1F, "ratio", 0.05},
    Scaling{0x20, "ratio", 0.0039062},
    Scaling{0x21, "mHz", 1},
    Scaling{0x22, "Hz", 1},
    Scaling{0x23, "kHz", 1},
    Scaling{0x24, "counts", 1},
    Scaling{0x25, "km", 1},
    Scaling{0x26, "mV/ms", 0.1},
    Scaling{0x27, "g/s", 0.01},
    Scaling{0x28, "g/s", 1},
    Scaling{0x29, "Pa/s", 0.25},
    Scaling{0x2A, "kg/h", 0.001},
    Scaling{0x2B, "switches", 1},
    Scaling{0x2C, "g/cyl", 0.01},
    Scaling{0x2D, "mg/stroke", 0.01},
    Scaling{0x2E, "", 1},  // true (1) or false (0)
    Scaling{0x2F, "%", 0.01},
    Scaling{0x30, "%", 0.001526},
    Scaling{0x31, "L", 0.001},
    Scaling{0x34, "min", 1},
    Scaling{0x35, "ms", 10},
    Scaling{0x36, "g", 0.01},
    Scaling{0x37, "g", 0.1},
    Scaling{0x38, "g", 1},
    Scaling{0x39, "%", 0.01, -327.68},
    Scaling{0x3A, "g", 0.001},
    Scaling{0x3B, "g", 0.0001},
    Scaling{0x3C, "µs", 0.1},
    Scaling{0x3D, "mA", 0.01},
    Scaling{0x3F, "L", 0.01},
    Scaling{0x81, "", 1},
    Scaling{0x82, "", 0.1},
    Scaling{0x83, "", 0.01},
    Scaling{0x84, "", 0.001},
    Scaling{0x85, "", 0.0000305},
    Scaling{0x86, "", 0.000305},
    Scaling{0x8A, "mV", 0.122},
    Scaling{0x8B, "V", 0.001},
    Scaling{0x8C, "V", 0.01},
    Scaling{0x8D, "mA", 0.00390625},
    Scaling{0x8E, "A", 0.001},
    Scaling{0x90, "ms", 1},
    Scaling{0x96, "°C", 0.1},
    Scaling{0x9C, "°", 0.01},
    Scaling{0x9D, "°", 0.5},
    Scaling{0xA8, "g/s", 1},
    Scaling{0xA9, "Pa/s", 0.25},
    Scaling{0xAD, "mg/stroke", 0.01},
    Scaling{0xAF, "%", 0.01},
};

// The standard tests of the oxygen sensor monitors; tests from 0x80 are the manufacturer's.
constexpr std::array<std::string_view, 10> kStandardTests{
    "Rich to lean sensor threshold voltage",
    "Lean to rich sensor threshold voltage",
    "Low sensor voltage for switch time calculation",
    "High sensor voltage for switch time calculation",
    "Rich to lean sensor switch time",
    "Lean to rich sensor switch time",
    "Minimum sensor voltage for test cycle",
    "Maximum sensor voltage for test cycle",
    "Time between sensor transitions",
    "Sensor period",
};

// Monitors of SAE J1979 numbered by range: the first id, the last, and the name of the range.
struct MonitorRange {
  std::uint8_t first, last;
  std::string_view name;
  // How the position within the range is turned into a suffix: none, bank n, bank and sensor (four
  // sensors per bank), or cylinder n.
  enum class Numbering : std::uint8_t { none, bank, sensor, cylinder } numbering;
};
// An id that is neither a multiple of 0x20 nor inside any range is named as a manufacturer
// monitor.
constexpr std::array kMonitors{
    MonitorRange{0x01, 0x10, "Oxygen sensor monitor", MonitorRange::Numbering::sensor},
    MonitorRange{0x21, 0x24, "Catalyst monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x31, 0x34, "EGR monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x35, 0x38, "VVT monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x39, 0x39, "EVAP monitor (cap off / 0.150\")", MonitorRange::Numbering::none},
    MonitorRange{0x3A, 0x3A, "EVAP monitor (0.090\")", MonitorRange::Numbering::none},
    MonitorRange{0x3B, 0x3B, "EVAP monitor (0.040\")", MonitorRange::Numbering::none},
    MonitorRange{0x3C, 0x3C, "EVAP monitor (0.020\")", MonitorRange::Numbering::none},
    MonitorRange{0x3D, 0x3D, "Purge flow monitor", MonitorRange::Numbering::none},
    MonitorRange{0x41, 0x50, "Oxygen sensor heater monitor", MonitorRange::Numbering::sensor},
    MonitorRange{0x61, 0x64, "Heated catalyst monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x71, 0x74, "Secondary air monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x81, 0x84, "Fuel system monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x85, 0x86, "Boost pressure control monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x90, 0x91, "NOx adsorber monitor", MonitorRange::Numbering::bank},
    MonitorRange{0x98, 0x99, "NOx catalyst monitor", MonitorRange::Numbering::bank},
    MonitorRange{0xA1, 0xA1, "Misfire monitor general data", MonitorRange::Numbering::none},
    MonitorRange{0xA2, 0xAD, "Misfire", MonitorRange::Numbering::cylinder},
    MonitorRange{0xB0, 0xB1, "PM filter monitor", MonitorRange::Numbering::bank},
};

std::string hex(std::uint8_t byte) {
  return util::hex_compact(std::array<std::uint8_t, 1>{byte});
}

// Ids from 0x80 read the word as signed: 0xFFF6 under 0x81 gives -10. Under 0x16, 1230 gives 123 -
// 40 = 83 °C.
double scaled(const Scaling& s, std::uint16_t raw) {
  const double value = s.id >= 0x80 ? static_cast<double>(static_cast<std::int16_t>(raw)) : raw;
  return value * s.scale + s.offset;
}

}  // namespace

std::string DiagnosticsEngine::monitor_name(std::uint8_t mid) {
  // Multiples of 0x20 are the support bitmaps: 0x20 gives "Supported monitors " followed by the
  // hex of 0x21 and 0x40.
  if (mid % 0x20 == 0)
    return "Supported monitors " + hex(static_cast<std::uint8_t>(mid + 1)) + "-" +
           hex(static_cast<std::uint8_t>(mid + 0x20));
  for (const auto& range : kMonitors) {
    if (mid < range.first || mid > range.last) continue;
    // The offset in the range: 0x06 in the oxygen sensor range gives n = 5, so bank 2 sensor 2;
    // 0xA2 gives misfire cylinder 1.
    const int n = mid - range.first;
    switch (range.numbering) {
      case MonitorRange::Numbering::none:
        return std::string(range.name);
      case MonitorRange::Numbering::bank:
        return std::string(range.name) + " bank " + std::to_string(n + 1);
      case MonitorRange::Numbering::sensor:
        return std::string(range.name) + " bank " + std::to_string(n / 4 + 1) + " sensor " +
               std::to_string(n % 4 + 1);
      case MonitorRange::Numbering::cylinder:
        return std::string(range.name) + " cylinder " + std::to_string(n + 1);
    }
  }
  return "Manufacturer monitor " + hex(mid);
}

MonitorTest DiagnosticsEngine::monitor_test(std::uint8_t tid, std::uint8_t uasid, std::uint16_t value,
                                            std::uint16_t min, std::uint16_t max) {
  MonitorTest test;
  test.tid = tid;
  test.uasid = uasid;
  // Only test ids 1 to 10 get a standard name; any other id leaves the name empty.
  if (tid >= 1 && static_cast<std::size_t>(tid) <= kStandardTests.size())
    test.name = std::string(kStandardTests[tid - 1]);
  const auto scaling = std::ranges::find(kScalings, uasid, &Scaling::id);
  if (scaling == kScalings.end()) {
    // An unknown scaling: the raw numbers, compared as they are.
    test.unit = "raw";
    test.value = value;
    test.min = min;
    test.max = max;
  } else {
    test.unit = std::string(scaling->unit);
    test.value = scaled(*scaling, value);
    test.min = scaled(*scaling, min);
    test.max = scaled(*scaling, max);
  }
  // Both limits are inclusive, so a value equal to the minimum or maximum passes; with raw numbers
  // the comparison is of the unsigned words.
  test.passed = test.value >= test.min && test.value <= test.max;
  return test;
}

std::vector<MonitorTest> DiagnosticsEngine::parse_monitor_tests(const elm327::AssembledAnswer& answer,
                                                                std::uint8_t mid) {
  std::vector<MonitorTest> tests;
  for (const auto& message : answer.messages) {
    const auto& b = message.bytes;
    // Messages that are not service 06 answers, or are empty, are skipped.
    if (b.empty() || b[0] != kAnswer) continue;
    // Records of nine bytes, each naming its monitor; a record cut short is left out.
    for (std::size_t at = 1; at + kRecordBytes <= b.size(); at += kRecordBytes) {
      // Records of other monitors in the same answer are skipped.
      if (b[at] != mid) continue;
      // The big-endian word at offset `i` of the record: 3 is the value, 5 the minimum, 7 the
      // maximum.
      const auto word = [&b, at](std::size_t i) {
        return static_cast<std::uint16_t>(b[at + i] << 8 | b[at + i + 1]);
      };
      tests.push_back(monitor_test(b[at + 1], b[at + 2], word(3), word(5), word(7)));
    }
  }
  return tests;
}

// Two phases: first the support bitmaps 00, 20, ... E0 collect the supported monitor ids, then
// each monitor is asked for its tests.
asio::awaitable<Result<std::vector<MonitorResult>>> DiagnosticsEngine::read_monitor_tests(
    std::string address) {
  // Sample data has no monitor tests, so this reports the adapter as not connected.
  if (co_await adapter_->serves_samples()) co_return std::unexpected(OBDError::adapter_not_connected());
  std::vector<std::uint8_t> mids;
  for (unsigned base = 0; base <= 0xE0; base += 0x20) {
    const auto bitmap = static_cast<std::uint8_t>(base);
    auto answer = co_await adapter_->request_module(address, "06" + hex(bitmap), kAttempts);
    const auto* message = answer ? answer->messages.find({kAnswer, bitmap}) : nullptr;
    // A usable bitmap answer holds 46, the bitmap id and four bitmap bytes.
    if (message == nullptr || message->bytes.size() < 6) {
      // The first bitmap is the question whether the module has the service at all.
      if (base != 0) break;
      // A failed first request passes on the adapter's error; an answer without the bitmap becomes
      // NoData.
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      co_return std::unexpected(OBDError::no_data(address));
    }
    // `support_range` is given the four bitmap bytes after 46 and the bitmap id.
    const auto range = support_range(bitmap, std::span(message->bytes).subspan(2, 4));
    mids.insert(mids.end(), range.pids.begin(), range.pids.end());
    // Discovery stops as soon as a bitmap does not announce the next one.
    if (!range.next) break;
  }
  std::vector<MonitorResult> results;
  for (const auto mid : mids) {
    // A monitor that cannot be read gets the error text as its reason instead of failing the whole
    // result.
    MonitorResult result{mid, monitor_name(mid), {}, {}};
    auto answer = co_await adapter_->request_module(address, "06" + hex(mid), kAttempts);
    if (!answer) {
      result.reason = answer.error().message();
    } else {
      result.tests = parse_monitor_tests(answer->messages, mid);
      // A successful answer with no record for this monitor still gets a reason, so an empty test
      // list is never left unexplained.
      if (result.tests.empty()) result.reason = "The module's answer carries no test of this monitor";
    }
    results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace kestrune::obd::diagnostics
