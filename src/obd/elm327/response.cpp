#include "obd/elm327/response.hpp"

#include <algorithm>
#include <cctype>

#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace {

// "12: 46 57" -> "46 57". The index is one or two decimal digits before the first colon.
std::string_view strip_frame_index(std::string_view piece) {
  const auto colon = piece.find(':');
  if (colon != 1 && colon != 2) return piece;
  const bool decimal = std::all_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(colon),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  return decimal ? util::trim(piece.substr(colon + 1)) : piece;
}

}  // namespace

std::vector<std::string> clean_response(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    const auto piece_end = end == std::string_view::npos ? text.size() : end;
    // The index comes off first, so that what follows it is judged like any other line.
    const std::string_view piece = strip_frame_index(util::trim(text.substr(start, piece_end - start)));
    start = piece_end + 1;

    if (piece.empty() || piece == ">") continue;
    if (util::contains(piece, "SEARCHING")) continue;
    if (piece.size() > 6 && piece.starts_with("STOPPED")) continue;
    lines.emplace_back(piece);
  }
  return lines;
}

std::vector<std::string> clean_response(std::span<const std::uint8_t> raw) {
  return clean_response(util::utf8_lossy(raw));
}

void remove_echo(std::vector<std::string>& lines, std::string_view command) {
  const std::string echo = util::to_upper(command);
  std::erase_if(lines, [&](const std::string& line) { return util::to_upper(line) == echo; });
}

std::string list_notation(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const auto& line : lines) {
    if (out.size() > 1) out += ", ";
    out += '"';
    for (const char c : line) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

bool is_byte_count_line(std::string_view line) {
  return line.size() == 3 && util::is_hex(line);
}

}  // namespace kestrune::obd::elm327
