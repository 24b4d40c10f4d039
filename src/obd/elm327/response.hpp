#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::obd::elm327 {

// Turns the raw bytes of one adapter answer into response lines: trimmed, never empty,
// never the prompt, no SEARCHING/STOPPED notices, and multi-frame indices ("0:" to "99:")
// removed. The byte-count line of a multi-frame answer stays as an ordinary line.
std::vector<std::string> clean_response(std::span<const std::uint8_t> raw);
std::vector<std::string> clean_response(std::string_view raw);

// Removes the adapter's echo of `command` (any letter case) from `lines`.
void remove_echo(std::vector<std::string>& lines, std::string_view command);

// Lines as they appear in traces and error texts: ["41 00 BE", "NO DATA"], or [] when empty.
std::string list_notation(const std::vector<std::string>& lines);

// Whether a line is the byte count that precedes a multi-frame answer ("014"): three hex
// digits, which no line of spaced bytes can be.
bool is_byte_count_line(std::string_view line);

}  // namespace kestrune::obd::elm327
