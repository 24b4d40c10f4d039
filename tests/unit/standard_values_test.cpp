// The PID table's formula kinds, the parse of service 01 answers for several PIDs, and the
// service 06 test records.
#include <gtest/gtest.h>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {
namespace {

using Lines = std::vector<std::string>;

// Renders a decoded value of any kind as text so all kinds can be compared and printed: a number
// through std::to_string with six decimals (0.45 becomes "0.450000"), text in quotes, and the
// empty alternative as "absent". A number and a text never render alike, so a value of the wrong
// kind fails.
std::string describe(const DecodedValue& value) {
  if (const auto* n = std::get_if<double>(&value)) return std::to_string(*n);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const auto* t = std::get_if<std::string>(&value)) return "\"" + *t + "\"";
  return "absent";
}

// One row per formula kind (and per shape of data that matters to it), through the table.
TEST(PidTable, EveryFormulaKind) {
  // One expectation: index picks which of the PID's values is checked, and value is the expected
  // alternative, std::monostate where the data marks the value absent.
  struct Case {
    const char* kind;
    std::uint8_t pid;
    std::string data;
    std::size_t index;  // which of the PID's values
    std::string name;
    DecodedValue value;
  };
  // Worked rows: 0x5A is 90, less 40 gives 50; 0x1AF8 is 6904, a quarter of it 1726; 0x8100 less
  // 0x8000 is 256, over 256 gives 1.0; 0x83 with bit 7 masked off counts 3 codes; 0xAA is 170,
  // less 125 gives 45; 0xFFF8 read signed is -8, over 4 gives -2; 0x33 has bit 2 clear and bit 4
  // set; the unlisted 0x63 keeps its hex digits in the text.
  const std::vector<Case> cases = {
      {"linear, one byte with offset", 0x05, "5A", 0, "Temperature", 50.0},
      {"linear, two bytes", 0x0C, "1AF8", 0, "Speed", 1726.0},
      {"linear, second value of four bytes", 0x34, "80008100", 1, "Current", 1.0},
      {"linear, narrow band voltage", 0x14, "5A80", 0, "Voltage", 0.45},
      {"linear, narrow band trim", 0x14, "5A80", 1, "Short term fuel trim", 0.0},
      {"linear, wide band ratio", 0x24, "80006666", 0, "Equivalence ratio", 1.0},
      {"linear, masked bits", 0x01, "83076504", 1, "Stored trouble codes", 3.0},
      {"linear, one of five bytes", 0x64, "7D8C96A0AA", 4, "Engine point 4", 45.0},
      {"signed, negative", 0x32, "FFF8", 0, "Pressure", -2.0},
      {"signed, positive", 0x54, "0100", 0, "Pressure", 256.0},
      {"bit set", 0x01, "83076504", 0, "Malfunction indicator lamp", true},
      {"bit clear", 0x13, "33", 2, "Bank 1 sensor 3", false},
      {"bit of a later sensor", 0x13, "33", 4, "Bank 2 sensor 1", true},
      {"enumeration", 0x03, "0200", 0, "Fuel system 1", std::string("closed loop")},
      {"enumeration, zero", 0x03, "0200", 1, "Fuel system 2", std::string("not present")},
      {"enumeration, fuel type", 0x51, "04", 0, "Type", std::string("diesel")},
      {"enumeration, value not listed", 0x1C, "63", 0, "Standard", std::string("unknown (63)")},
      {"monitor complete", 0x01, "83076504", 6, "Catalyst", std::string("complete")},
      {"monitor incomplete", 0x01, "83076504", 8, "Evaporative system", std::string("incomplete")},
      {"monitor not supported", 0x01, "83076504", 7, "Heated catalyst", std::string("not_supported")},
      {"monitor of byte B", 0x41, "00076525", 1, "Misfire", std::string("complete")},
      {"trouble code", 0x02, "0300", 0, "Trouble code", std::string("P0300")},
      {"hex", 0x00, "BE3FA813", 0, "Supported PIDs", std::string("BE3FA813")},
      {"sensor present", 0x67, "015A00", 0, "Sensor 1", 50.0},
      {"sensor absent", 0x67, "015A00", 1, "Sensor 2", std::monostate{}},
  };
  for (const auto& c : cases) {
    const auto* spec = find_pid_spec(c.pid);
    ASSERT_NE(spec, nullptr) << c.kind;
    const auto data = *util::parse_hex(c.data);
    ASSERT_EQ(data.size(), spec->bytes) << c.kind;
    const auto values = decode_pid(*spec, data);
    ASSERT_EQ(values.size(), spec->values.size()) << c.kind;
    const auto& got = values.at(c.index);
    EXPECT_EQ(got.name, c.name) << c.kind;
    const auto* number = std::get_if<double>(&got.value);
    // Numbers are compared within 1e-3, since scaled results such as 0.45 are not exact in binary;
    // every other pairing, a number against a non-number included, goes through describe.
    if (number != nullptr && std::holds_alternative<double>(c.value)) {
      EXPECT_NEAR(*number, std::get<double>(c.value), 1e-3) << c.kind;
    } else {
      EXPECT_EQ(describe(got.value), describe(c.value)) << c.kind;
    }
  }
}

TEST(PidTable, LengthsUnitsAndSupportBitmaps) {
  // Every entry's values lie within its bytes, so that no decode reads past its data.
  for (const auto& spec : pid_table()) {
    for (const auto& v : spec.values) {
      // A monitor value reads two separate positions, its support bit at at and its status at
      // status_at, so its last byte is the later of the two; any other value spans size bytes from
      // at, so a two-byte value at 2 ends at 3.
      const auto last = v.formula == Formula::monitor ? std::max(v.at, v.status_at) : v.at + v.size - 1;
      EXPECT_LT(last, spec.bytes) << "PID " << int(spec.pid) << " " << v.name;
    }
  }
  // The units of a PID's values are joined with ", ", a PID whose values carry none gives an empty
  // text, and 0x65 has no table entry at all.
  EXPECT_EQ(pid_unit(*find_pid_spec(0x24)), "ratio, V");
  EXPECT_EQ(pid_unit(*find_pid_spec(0x01)), "");
  EXPECT_EQ(find_pid_spec(0x65), nullptr);

  // Bit 7 of the first byte stands for PID base+1 and bit 0 of the last for base+0x20: 0xBE gives
  // 01 and 03 to 07, 0x3F gives 0B to 10, 0xA8 gives 11, 13 and 15, and 0x13 gives 1C and 1F,
  // while its last bit, 0x20, sets next instead of being listed.
  const std::array<std::uint8_t, 4> mask{0xBE, 0x3F, 0xA8, 0x13};
  const auto range = support_range(0x00, mask);
  EXPECT_TRUE(range.next);
  EXPECT_EQ(range.pids, (std::vector<std::uint8_t>{0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0D, 0x0E,
                                                   0x0F, 0x10, 0x11, 0x13, 0x15, 0x1C, 0x1F}));
  const std::array<std::uint8_t, 4> last{0x00, 0x00, 0x00, 0x01};
  EXPECT_FALSE(support_range(0xE0, last).next) << "nothing comes after E0";
}

// Answers to requests for several PIDs, as the adapter prints them, through the assembler.
TEST(ParsePidAnswer, ValuesStayWithTheirPids) {
  struct Case {
    const char* name;
    Lines lines;
    std::vector<std::uint8_t> requested;
    // Per requested PID: its status and, when read, its first value.
    std::vector<std::pair<PidStatus, std::string>> expected;
  };
  using S = PidStatus;
  // The first case announces 0x00F, fifteen bytes, which end with the 03 02 00 of PID 03, so the
  // zeros after are padding. In the fourth, 0xA5 has no known length, so the parse cannot tell
  // where 0x0D starts and marks both unreadable although 0D 3C is present. The fifth announces ten
  // bytes but carries seven, leaving 0x24 two of its four.
  const std::vector<Case> cases = {
      {"multi-value PIDs over three frames, the last padded",
       {"00F", "41 14 5A 80 24 80", "00 66 66 0C 1A F8 03", "02 00 00 00 00 00 00"},
       {0x14, 0x24, 0x0C, 0x03},
       {{S::ok, "0.450000"}, {S::ok, "1.000000"}, {S::ok, "1726.000000"}, {S::ok, "\"closed loop\""}}},
      {"a PID missing from the middle shifts nothing",
       {"41 0C 1A F8 05 5A"},
       {0x0C, 0x0D, 0x05},
       {{S::ok, "1726.000000"}, {S::not_answered, ""}, {S::ok, "50.000000"}}},
      {"an answer in two messages",
       {"7E8 04 41 0C 1A F8", "7E8 03 41 0D 3C"},
       {0x0D, 0x0C},
       {{S::ok, "60.000000"}, {S::ok, "1726.000000"}}},
      {"a PID of unknown length stops the parse",
       {"41 0C 1A F8 A5 01 0D 3C"},
       {0x0C, 0xA5, 0x0D},
       {{S::ok, "1726.000000"}, {S::unreadable, ""}, {S::unreadable, ""}}},
      {"cut before its announced length",
       {"00A", "41 0C 1A F8 24 80 00"},
       {0x0C, 0x24},
       {{S::ok, "1726.000000"}, {S::cut, ""}}},
      {"a PID of unknown length asked alone is its raw data", {"41 A5 01 02"}, {0xA5}, {{S::ok, "\"0102\""}}},
      {"a refusal", {"7F 01 12"}, {0x0C}, {{S::not_answered, ""}}},
  };
  for (const auto& c : cases) {
    const auto readings =
        DiagnosticsEngine::parse_pid_answer(elm327::assemble_messages(c.lines), c.requested);
    ASSERT_EQ(readings.size(), c.requested.size()) << c.name;
    for (std::size_t i = 0; i < readings.size(); ++i) {
      const auto& r = readings[i];
      EXPECT_EQ(r.pid, c.requested[i]) << c.name;
      EXPECT_EQ(r.status, c.expected[i].first) << c.name << " PID " << int(r.pid) << ": " << r.reason;
      // A reason is given exactly when the status is not ok.
      EXPECT_EQ(r.reason.empty(), r.status == S::ok) << c.name;
      // Only the first value is checked, through describe, so numbers compare as six-decimal text
      // such as "1726.000000".
      const std::string first = r.values.empty() ? "" : describe(r.values.front().value);
      EXPECT_EQ(first, c.expected[i].second) << c.name << " PID " << int(r.pid);
    }
  }
}

TEST(MonitorTests, ScalingsLimitsAndRecords) {
  struct Case {
    const char* name;
    std::uint8_t uasid;
    std::uint16_t value, min, max;
    double v, lo, hi;
    std::string unit;
    bool passed;
  };
  // Traces: 0x0E66 is 3686, times 0.122 gives 449.692 mV; 5000 times 0.1 less 40 gives 460; 0x9A
  // over 256 is 0.6015, above the 0x80 maximum of 0.5, so failed; 0xFF00 read signed is -256,
  // times 0.001 gives -0.256 V, below -0.128; scaling 0x7E is unknown, so values stay raw and 7
  // lies outside 1 to 5.
  const std::vector<Case> cases = {
      {"voltage", 0x0A, 0x0E66, 0x0CCD, 0x0F5C, 449.692, 399.794, 479.704, "mV", true},
      {"temperature with offset", 0x16, 5000, 0, 6000, 460, -40, 560, "°C", true},
      {"ratio above its maximum", 0x20, 0x9A, 0x00, 0x80, 0.6015, 0, 0.5, "ratio", false},
      {"signed", 0x81, 0xFFF6, 0xFFEC, 0x0014, -10, -20, 20, "", true},
      {"signed below its minimum", 0x8B, 0xFF00, 0xFF80, 0x0100, -0.256, -0.128, 0.256, "V", false},
      {"unknown scaling: raw", 0x7E, 7, 1, 5, 7, 1, 5, "raw", false},
  };
  for (const auto& c : cases) {
    const auto t = DiagnosticsEngine::monitor_test(0x01, c.uasid, c.value, c.min, c.max);
    EXPECT_NEAR(t.value, c.v, 1e-3) << c.name;
    EXPECT_NEAR(t.min, c.lo, 1e-3) << c.name;
    EXPECT_NEAR(t.max, c.hi, 1e-3) << c.name;
    EXPECT_EQ(t.unit, c.unit) << c.name;
    EXPECT_EQ(t.passed, c.passed) << c.name;
  }
  EXPECT_EQ(DiagnosticsEngine::monitor_test(0x01, 0x0A, 0, 0, 0).name,
            "Rich to lean sensor threshold voltage");
  EXPECT_FALSE(DiagnosticsEngine::monitor_test(0x80, 0x0A, 0, 0, 0).name) << "the manufacturer's own test";

  // Two records of monitor 21 across frames, one of another monitor between them, one cut short.
  const auto answer =
      elm327::assemble_messages({"021", "46 21 80 20 00 3A", "00 00 00 80 21 81 24", "00 05 00 00 00 0A 01",
                                 "01 0A 00 00 00 00 FF", "FF 21 82 24 00 01 00"});
  // The announced 0x021 is 33 bytes: 46, then nine-byte records of monitor, test, scaling, value,
  // minimum and maximum. The first, 21 80 20 00 3A 00 00 00 80, gives 58/256 = 0.2265 within 0 to
  // 0.5; the third belongs to monitor 01 and is skipped, and the fourth has only five bytes, so
  // two tests remain.
  const auto tests = DiagnosticsEngine::parse_monitor_tests(answer, 0x21);
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].tid, 0x80);
  EXPECT_NEAR(tests[0].value, 0.2265, 1e-3);
  EXPECT_TRUE(tests[0].passed);
  EXPECT_EQ(tests[1].tid, 0x81);
  EXPECT_EQ(tests[1].unit, "counts");
  EXPECT_EQ(tests[1].value, 5);
  EXPECT_EQ(tests[1].max, 10);
  EXPECT_EQ(DiagnosticsEngine::monitor_name(0x21), "Catalyst monitor bank 1");
  EXPECT_EQ(DiagnosticsEngine::monitor_name(0x06), "Oxygen sensor monitor bank 2 sensor 2");
  EXPECT_EQ(DiagnosticsEngine::monitor_name(0xA3), "Misfire cylinder 2");
}

}  // namespace
}  // namespace kestrune::obd::diagnostics
