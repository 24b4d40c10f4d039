#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/src/bytes.hpp"

namespace kestrune::sim {

// How an engineering value becomes the bytes a module answers (inverse of the SAE J1979 formulas and
// of the Ford data identifier scalings).
enum class Encoding {
  percent,      // A = v * 255 / 100
  temperature,  // A = v + 40
  fuel_trim,    // A = v * 128 / 100 + 128
  byte,         // A = v
  timing,       // A = (v + 64) * 2
  rpm,          // W = v * 4
  maf,          // W = v * 100
  millivolts,   // W = v * 1000
  torque,       // W = (v + 1000) * 2
  tenths,       // W = v * 10
  word,         // W = v
};

std::optional<Encoding> encoding_from_name(std::string_view name);
std::string_view encoding_name(Encoding encoding);
Bytes encode(Encoding encoding, double value);

// The value encoding of an OBD-II service 01/02 PID the simulator can produce; nothing for the others.
std::optional<Encoding> pid_encoding(std::uint8_t pid);

// A value that drifts slightly around its base, like a sensor on an idling engine. `seed` gives each
// value its own phase so they do not move in step.
double drifting(double base, double drift, double seconds, unsigned seed);

}  // namespace kestrune::sim

namespace kestrune::sim {

// SAE J2012 two-byte trouble code: "P0300" <-> 03 00.
std::optional<Bytes> encode_dtc(std::string_view code);
std::string decode_dtc(std::uint8_t a, std::uint8_t b);

// A trouble code as a profile lists it: the five characters, optionally followed by "-" and the ISO 14229
// failure type byte in hex ("B1318-13"; without it the failure type is 00).
struct DtcEntry {
  Bytes code;  // the two SAE J2012 bytes
  std::uint8_t failure_type = 0;
};
std::optional<DtcEntry> parse_dtc_entry(std::string_view text);

}  // namespace kestrune::sim
