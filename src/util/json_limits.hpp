#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// JSON that comes from outside the process (the page's messages, files on the disk) is parsed
// here. Copying, comparing and printing a parsed value recurse once per level of nesting, so
// text nested tens of thousands of levels deep would exhaust the stack: such text is refused
// before any value is built.
namespace kestrune::util {

// Our messages and files nest a handful of levels; this leaves plenty of room.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The refusal of text whose arrays and objects nest deeper than `max_depth`, or nothing. One
// pass over the text that counts brackets outside strings; it builds nothing and does not judge
// whether the text is JSON.
std::optional<std::string> json_nesting_error(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The parser's complaint about text that is not JSON, without the library's error code.
std::string invalid_json_message(const nlohmann::json::exception& error);

// Parses text from outside the process into `J` (nlohmann::json or nlohmann::ordered_json).
// Refuses text nested deeper than `max_depth` ("JSON nested deeper than 64 levels") before
// parsing it, and text that is not JSON ("Invalid JSON: parse error at line 1, column 3: ...").
template <class J = nlohmann::ordered_json>
std::expected<J, std::string> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  if (auto refused = json_nesting_error(text, max_depth)) return std::unexpected(std::move(*refused));
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(invalid_json_message(e));
  }
}

}  // namespace kestrune::util
