#include "util/json_limits.hpp"

namespace kestrune::util {

std::optional<std::string> json_nesting_error(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is, belongs to the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return "JSON nested deeper than " + std::to_string(max_depth) + " levels";
        break;
      case ']':
      case '}':
        // A closing bracket too many is the parser's to refuse; the count never goes below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string invalid_json_message(const nlohmann::json::exception& error) {
  // "[json.exception.parse_error.101] parse error at ...": the bracketed code means nothing to a user.
  std::string_view what = error.what();
  if (what.starts_with('[')) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return "Invalid JSON: " + std::string(what);
}

}  // namespace kestrune::util
