/*
 * Hex conversion and small text helpers for the simulator. Bytes are written as upper-case hex,
 * two digits each, and read back from strict or white-space-tolerant hex text. parse_hex_loose
 * strips white space and hands the rest to parse_hex. parse_hex and parse_hex_number share one
 * digit decoder that takes either letter case.
 */
#include "sim/src/bytes.hpp"

#include <cctype>

namespace kestrune::sim {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

// Returns -1 for a non-hex character, and every caller rejects the whole text on that.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string hex_byte(std::uint8_t b) {
  // The high nibble indexes the first digit and the low nibble the second; 0x3A gives "3A".
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string to_hex(const Bytes& bytes, std::string_view separator) {
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    out += hex_byte(bytes[i]);
  }
  return out;
}

std::optional<Bytes> parse_hex(std::string_view text) {
  // An odd digit count is refused before any digit is read, so "ABC" gives nothing.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<Bytes> parse_hex_loose(std::string_view text) {
  std::string digits;
  // Every white-space character is dropped, even one inside a byte, so "A B" still reads as 0xAB.
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) digits += c;
  }
  return parse_hex(digits);
}

std::optional<std::uint32_t> parse_hex_number(std::string_view text) {
  // At most eight digits keeps the value within 32 bits; empty text gives nothing rather than 0.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(v);
  }
  return value;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b])) != 0) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])) != 0) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace kestrune::sim
