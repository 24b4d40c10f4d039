/*
 * Small text helpers: trimming, upper-casing, substring tests and joining, plus byte-level work on
 * UTF-8 and hex. utf8_lossy walks its input one sequence at a time through utf8_step, which
 * decides both whether a sequence is valid and how many bytes to consume, so every step moves
 * forward by at least one byte. hex_compact is built on hex_spaced, and parse_hex relies on is_hex
 * having checked every character before it converts pairs.
 */
#include "util/text.hpp"

#include <algorithm>
#include <cctype>

namespace kestrune::util {

std::string_view trim(std::string_view text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching isspace as negative values;
  // text made only of spaces ends as an empty view.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  // An empty part is found at position 0, so it is contained in any text.
  return text.find(part) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

namespace {

struct Utf8Step {
  bool valid;
  std::size_t length;  // bytes of the sequence, or of the maximal invalid part to replace
};

// Looks at the sequence starting at `i`. An invalid part is replaced as a whole (the lead
// byte and the continuation bytes that fitted before the fault), as Unicode recommends.
Utf8Step utf8_step(std::span<const std::uint8_t> b, std::size_t i) {
  const std::uint8_t c = b[i];
  if (c < 0x80) return {true, 1};
  std::size_t len = 0;
  // lo and hi narrow only the second byte, for the leads whose other encodings would be overlong
  // or out of range; later bytes need only the 10xxxxxx pattern.
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {false, 1};
  }
  // A bad or missing second byte replaces the lead alone: E0 80 gives one replacement for E0, then
  // 80 gives another on the next step.
  if (i + 1 >= b.size() || b[i + 1] < lo || b[i + 1] > hi) return {false, 1};
  for (std::size_t k = 2; k < len; ++k) {
    // A fault at byte k replaces the k bytes before it: for E2 82 41, 41 fails the 10xxxxxx test
    // at k = 2, so E2 82 become one replacement and 41 is read afresh as ASCII.
    if (i + k >= b.size() || (b[i + k] & 0xC0) != 0x80) return {false, k};
  }
  return {true, len};
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto step = utf8_step(bytes, i);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), step.length);
    } else {
      out.append(kReplacement);
    }
    i += step.length;
  }
  return out;
}

std::string hex_spaced(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const auto b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string hex_compact(std::span<const std::uint8_t> bytes) {
  std::string out = hex_spaced(bytes);
  std::erase(out, ' ');
  return out;
}

std::string utf8_lossy(std::string_view text) {
  return utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool is_hex_ignoring_spaces(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || std::isxdigit(static_cast<unsigned char>(c)); });
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  // Both checks run first, so stoul below always gets exactly two hex digits; empty text passes
  // them and yields an empty vector rather than nullopt.
  if (text.size() % 2 != 0 || !is_hex(text)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // "7D0D" gives 0x7D, then 0x0D.
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace kestrune::util
