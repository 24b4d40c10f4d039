/*
 * Turns engineering values into the one- or two-byte raw answers of a simulated module, and SAE
 * J2012 trouble codes into and out of their two bytes. encode finds an encoding's row in
 * kEncodings, applies raw = (v + offset) * scale, rounds, clamps to the width and emits the bytes
 * high first. pid_encoding picks the encoding for a PID, and drifting makes a moving value to feed
 * encode.
 */
#include "sim/src/encoding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace kestrune::sim {

namespace {

struct EncodingInfo {
  Encoding encoding;
  std::string_view name;
  int width;  // bytes
  double scale;
  double offset;  // raw = (v + offset) * scale
};

// Holds exactly one row for each of the eleven Encoding enumerators; encoding_from_name matches
// these names exactly.
constexpr std::array kEncodings{
    EncodingInfo{Encoding::percent, "percent", 1, 2.55, 0},
    EncodingInfo{Encoding::temperature, "temperature", 1, 1, 40},
    EncodingInfo{Encoding::fuel_trim, "fuel_trim", 1, 1.28, 100},
    EncodingInfo{Encoding::byte, "byte", 1, 1, 0},
    EncodingInfo{Encoding::timing, "timing", 1, 2, 64},
    EncodingInfo{Encoding::rpm, "rpm", 2, 4, 0},
    EncodingInfo{Encoding::maf, "maf", 2, 100, 0},
    EncodingInfo{Encoding::millivolts, "millivolts", 2, 1000, 0},
    EncodingInfo{Encoding::torque, "torque", 2, 2, 1000},
    EncodingInfo{Encoding::tenths, "tenths", 2, 10, 0},
    EncodingInfo{Encoding::word, "word", 2, 1, 0},
};

const EncodingInfo& info(Encoding e) {
  return *std::find_if(kEncodings.begin(), kEncodings.end(), [e](const auto& i) { return i.encoding == e; });
}

// SAE J1979 service 01 PIDs that carry a scaled value.
constexpr std::array<std::pair<std::uint8_t, Encoding>, 13> kPids{{
    {0x04, Encoding::percent},
    {0x05, Encoding::temperature},
    {0x06, Encoding::fuel_trim},
    {0x07, Encoding::fuel_trim},
    {0x0B, Encoding::byte},
    {0x0C, Encoding::rpm},
    {0x0D, Encoding::byte},
    {0x0E, Encoding::timing},
    {0x0F, Encoding::temperature},
    {0x10, Encoding::maf},
    {0x11, Encoding::percent},
    {0x2F, Encoding::percent},
    {0x42, Encoding::millivolts},
}};

}  // namespace

std::optional<Encoding> encoding_from_name(std::string_view name) {
  for (const auto& i : kEncodings) {
    if (i.name == name) return i.encoding;
  }
  return std::nullopt;
}

std::string_view encoding_name(Encoding encoding) {
  return info(encoding).name;
}

Bytes encode(Encoding encoding, double value) {
  const auto& i = info(encoding);
  const double max = i.width == 1 ? 255.0 : 65535.0;
  // Rounding comes before clamping: temperature 90 gives (90 + 40) * 1 = 130, -50 gives -10 and so
  // 0, and fuel_trim 100 gives 256 and so 255.
  const auto raw = static_cast<std::uint32_t>(std::clamp(std::round((value + i.offset) * i.scale), 0.0, max));
  if (i.width == 1) return {static_cast<std::uint8_t>(raw)};
  // rpm 850 gives 3400 = 0x0D48, sent as 0D 48.
  return {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)};
}

std::optional<Encoding> pid_encoding(std::uint8_t pid) {
  for (const auto& [p, e] : kPids) {
    if (p == pid) return e;
  }
  return std::nullopt;
}

double drifting(double base, double drift, double seconds, unsigned seed) {
  constexpr double kTau = 2 * std::numbers::pi;
  const double phase = seed * 0.7;
  // Periods of 9 s and 2.3 s weighted 0.7 and 0.3, so the result never leaves base ± drift.
  return base + drift * (0.7 * std::sin(kTau * seconds / 9.0 + phase) +
                         0.3 * std::sin(kTau * seconds / 2.3 + 2 * phase));
}

}  // namespace kestrune::sim

namespace kestrune::sim {

namespace {
constexpr std::string_view kDtcLetters = "PCBU";
}

std::optional<Bytes> encode_dtc(std::string_view code) {
  if (code.size() != 5) return std::nullopt;
  // Clearing bit 0x20 upper-cases an ASCII letter, so 'p0300' reads as 'P0300'.
  const auto letter = kDtcLetters.find(static_cast<char>(code[0] & ~0x20));
  if (letter == std::string_view::npos || code[1] < '0' || code[1] > '3') return std::nullopt;
  const auto rest = parse_hex_number(code.substr(2));
  if (!rest) return std::nullopt;
  // For B1318: B is index 2 (0x80), digit 1 adds 0x10, and rest 0x318 puts 3 in the low nibble,
  // giving a = 0x93 and b = 0x18.
  const auto a = static_cast<std::uint8_t>(letter << 6 | (code[1] - '0') << 4 | (*rest >> 8));
  return Bytes{a, static_cast<std::uint8_t>(*rest & 0xFF)};
}

std::optional<DtcEntry> parse_dtc_entry(std::string_view text) {
  DtcEntry entry;
  // 'B1318-13' gives failure type 0x13 and code 'B1318'; any other text goes whole to encode_dtc,
  // which rejects all but five characters.
  if (text.size() == 8 && text[5] == '-') {
    const auto value = parse_hex_number(text.substr(6));
    if (!value) return std::nullopt;
    entry.failure_type = static_cast<std::uint8_t>(*value);
    text = text.substr(0, 5);
  }
  auto code = encode_dtc(text);
  if (!code) return std::nullopt;
  entry.code = std::move(*code);
  return entry;
}

std::string decode_dtc(std::uint8_t a, std::uint8_t b) {
  std::string code{kDtcLetters[a >> 6], static_cast<char>('0' + ((a >> 4) & 0x03))};
  // Keeps only the last character of hex_byte's text for the low nibble, so 93 18 decodes back to
  // B1318.
  code += hex_byte(a & 0x0F).substr(1);
  return code + hex_byte(b);
}

}  // namespace kestrune::sim
