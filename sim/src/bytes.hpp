#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sim {

using Bytes = std::vector<std::uint8_t>;
using SimClock = std::chrono::steady_clock;
using TimePoint = SimClock::time_point;

// Upper-case hex, two digits per byte, separated by `separator` when it is not empty.
std::string to_hex(const Bytes& bytes, std::string_view separator = "");
std::string hex_byte(std::uint8_t b);
// Hex digits only (no spaces, even count); nothing on any other text.
std::optional<Bytes> parse_hex(std::string_view text);
// Like parse_hex, but white space between digits is allowed.
std::optional<Bytes> parse_hex_loose(std::string_view text);
std::optional<std::uint32_t> parse_hex_number(std::string_view text);
std::string upper(std::string_view text);
std::string trim(std::string_view text);

}  // namespace kestrune::sim
