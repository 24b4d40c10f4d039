#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrune::obd::diagnostics {

// How one value of a service 01 PID comes out of its data bytes (A = byte 0, B = byte 1, ...).
enum class Formula : std::uint8_t {
  linear,         // raw * scale + offset; raw = the `size` bytes from `at`, big-endian, unsigned,
                  // masked by `mask` (when not 0) and shifted right by `shift`
  signed_linear,  // the same with raw read as a two's complement number of `size` bytes
  bit,            // true when the bit `mask` of byte `at` is set
  enumeration,    // the label of the raw value (byte `at`, masked) in `labels`
  monitor,        // a readiness monitor: supported by bit `mask` of byte `at`, incomplete when bit
                  // `status_mask` of byte `status_at` is set; "complete", "incomplete", "not_supported"
  trouble_code,   // two bytes as an SAE J2012 code ("P0300")
  hex,            // the bytes as hexadecimal text
};

struct Label {
  std::uint32_t raw;
  std::string_view text;
};

struct ValueSpec {
  std::string_view name;
  std::string_view unit;
  Formula formula = Formula::linear;
  std::uint8_t at = 0;
  std::uint8_t size = 1;
  double scale = 1;
  double offset = 0;
  std::uint32_t mask = 0;
  std::uint8_t shift = 0;
  std::span<const Label> labels{};
  std::uint8_t status_at = 0;
  std::uint8_t status_mask = 0;
  // A sensor that may be absent: its value is there only when this bit of byte A is set (0: always).
  std::uint8_t present_bit = 0;
};

// One PID of SAE J1979 service 01: its data length and the values it carries.
struct PidSpec {
  std::uint8_t pid = 0;
  std::string_view name;
  std::uint8_t bytes = 1;
  std::span<const ValueSpec> values;
};

// The table entry of `pid`, or nothing for a PID the table does not know.
const PidSpec* find_pid_spec(std::uint8_t pid);
std::span<const PidSpec> pid_table();

// A decoded value: a number, a flag, a text (enumeration, monitor state, code, hex), or nothing
// when the module says the sensor is absent.
using DecodedValue = std::variant<std::monostate, double, bool, std::string>;

struct PidValue {
  std::string name;
  std::string unit;
  DecodedValue value;
};

// The values of `spec` from its data bytes, which must hold at least `spec.bytes` bytes.
std::vector<PidValue> decode_pid(const PidSpec& spec, std::span<const std::uint8_t> data);

// The unit of a PID for a listing: its values' distinct units joined by ", ".
std::string pid_unit(const PidSpec& spec);

// Whether `pid` is one of the support bitmaps (00, 20, 40, ...).
constexpr bool is_support_pid(std::uint8_t pid) {
  return pid % 0x20 == 0;
}

// The PIDs a support bitmap answer (four bytes after 41 and `base`) marks, bitmap PIDs left out,
// and whether it says the next bitmap exists.
struct SupportRange {
  std::vector<std::uint8_t> pids;
  bool next = false;
};
SupportRange support_range(std::uint8_t base, std::span<const std::uint8_t> mask);

}  // namespace kestrune::obd::diagnostics
