#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::util {

std::string_view trim(std::string_view text);
std::string to_upper(std::string_view text);
bool contains(std::string_view text, std::string_view part);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// "41 00 BE": two upper-case hex digits per byte, separated by single spaces.
std::string hex_spaced(std::span<const std::uint8_t> bytes);

}  // namespace kestrune::util
