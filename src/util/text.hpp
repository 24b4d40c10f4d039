#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::util {

std::string_view trim(std::string_view text);
std::string to_upper(std::string_view text);
bool contains(std::string_view text, std::string_view part);

// The texts with `separator` between them.
std::string join(const std::vector<std::string>& texts, std::string_view separator);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::string_view text);

// "41 00 BE": two upper-case hex digits per byte, separated by single spaces.
std::string hex_spaced(std::span<const std::uint8_t> bytes);

// "7D0D00": two upper-case hex digits per byte, no separators.
std::string hex_compact(std::span<const std::uint8_t> bytes);

// Bytes from hex text with no separators; nothing when the text has an odd length or a
// character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

bool is_hex(std::string_view text);
// As is_hex, with spaces anywhere ("2A 0A 8B BF", "2A0A 8BBF").
bool is_hex_ignoring_spaces(std::string_view text);

}  // namespace kestrune::util
