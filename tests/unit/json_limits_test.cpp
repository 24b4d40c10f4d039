// JSON from outside the process: nesting past the limit and text that is not JSON are refused.
#include "util/json_limits.hpp"

#include <gtest/gtest.h>

namespace kestrune::util {
namespace {

// Nests the given text in depth arrays; arrays(2, "1") gives [[1]], two levels deep.
std::string arrays(std::size_t depth, std::string_view inside = "") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// Nests the number 1 in depth objects under the key "k"; objects(2) gives {"k":{"k":1}}, two
// levels deep.
std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "1" + std::string(depth, '}');
}

TEST(JsonLimits, RefusesNestingPastTheLimitAndTextThatIsNotJson) {
  const std::string too_deep = "JSON nested deeper than 64 levels";
  struct Case {
    std::string name, text, error;  // error empty: accepted
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", arrays(64), ""},
      {"objects at the limit", objects(64), ""},
      {"arrays past the limit", arrays(65), too_deep},
      {"objects past the limit", objects(65), too_deep},
      {"mixed at the limit", "[" + objects(63) + "]", ""},
      {"mixed past the limit", "[[" + objects(63) + "]]", too_deep},
      {"sixty thousand levels", arrays(60'000), too_deep},
      {"never closed", std::string(100'000, '['), too_deep},
      {"siblings do not add up", "[" + arrays(63) + "," + arrays(63) + "]", ""},
      {"brackets in a string", "[\"" + std::string(100, '[') + "\"]", ""},
      {"an escaped quote keeps the string open", R"(["\")" + std::string(100, '[') + "\"]", ""},
      {"an escaped backslash ends before the quote", R"(["\\",)" + arrays(64) + "]", too_deep},
      {"not JSON", "{\"id\":1,", "Invalid JSON: parse error at line 1, column 9: "},
      {"empty", "", "Invalid JSON: "},
      {"a stray closing bracket", "]]]]" + arrays(3), "Invalid JSON: "},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.name << ": " << parsed.error();
      // However the parse fails, the message never carries the "[json.exception" id that the
      // library's own exceptions use.
      EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << c.name;
    }
  }
}

TEST(JsonLimits, KeepsTheValueAndItsKeyOrder) {
  const auto parsed = parse_json(R"({"b":["[\"]",{"z":1,"a":2}],"a":null})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->dump(), R"({"b":["[\"]",{"z":1,"a":2}],"a":null})");
  EXPECT_EQ(parse_json<nlohmann::json>("[1]").value(), nlohmann::json::array({1}));
}

}  // namespace
}  // namespace kestrune::util
