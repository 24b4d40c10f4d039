#include "obd/elm327/response.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace kestrune::obd::elm327 {
namespace {

using Lines = std::vector<std::string>;

TEST(CleanResponse, Cases) {
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"41 00 BE 3F A8 13\r\r>", {"41 00 BE 3F A8 13"}},
      {"SEARCHING...\r41 00 BE 3F A8 13\r\r>", {"41 00 BE 3F A8 13"}},
      {"014\r0: 49 02 01 31 46 54\r1: 46 57 31 45 35 30 50\r2: 46 41 31 32 33 34 35\r\r>",
       {"014", "49 02 01 31 46 54", "46 57 31 45 35 30 50", "46 41 31 32 33 34 35"}},
      {"9: 01 02\r10: 03\r12: 04 05\r>", {"01 02", "03", "04 05"}},
      {"A: 12 34\r123: 45\r>", {"A: 12 34", "123: 45"}},  // not a frame index
      {"0:\r1:   \r>", {}},                               // index with nothing after it
      // after an index, the prompt and the notices are still not lines
      {"014\r0: 49 02 01 31 46 54\r1:>\r", {"014", "49 02 01 31 46 54"}},
      {"0: SEARCHING...\r1: 41 00\r2: STOPPED.\r>", {"41 00"}},
      {"STOPPED\r>", {}},
      {"STOPPED.\r>", {}},
      {"BUS SEARCHING\r>", {}},
      {"NO DATA\r\r>", {"NO DATA"}},
      {"  OK  \n\r\n>", {"OK"}},
      {"41 0C 0B\r\n41 0C 0C\r\n>", {"41 0C 0B", "41 0C 0C"}},
      {">", {}},
      {"", {}},
      {"ELM327 v1.5\r\r>", {"ELM327 v1.5"}},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(clean_response(std::string_view(raw)), expected) << raw;
  }
}

TEST(CleanResponse, EchoIsRemovedWhateverTheLetterCase) {
  Lines lines = clean_response(std::string_view("atz\r\rELM327 v1.5\r\r>"));
  remove_echo(lines, "ATZ");
  EXPECT_EQ(lines, Lines{"ELM327 v1.5"});

  lines = clean_response(std::string_view("0100\r41 00 BE 3F A8 13\r\r>"));
  remove_echo(lines, "0100");
  EXPECT_EQ(lines, Lines{"41 00 BE 3F A8 13"});

  lines = {"ATSH7E0", "OK"};
  remove_echo(lines, "atsh7e0");
  EXPECT_EQ(lines, Lines{"OK"});
}

TEST(CleanResponse, InvalidUtf8IsReplacedNotDropped) {
  const std::vector<std::uint8_t> raw = {'4', '1', 0xFF, ' ', '0', '0', 0xE2, 0x82, '\r', '>'};
  EXPECT_EQ(clean_response(std::span<const std::uint8_t>(raw)), Lines{"41\xEF\xBF\xBD 00\xEF\xBF\xBD"});
}

TEST(HexSpaced, FormatsBytes) {
  const std::vector<std::uint8_t> bytes = {0x41, 0x00, 0xBE, 0x0D, 0x3E};
  EXPECT_EQ(util::hex_spaced(bytes), "41 00 BE 0D 3E");
  EXPECT_EQ(util::hex_spaced({}), "");
}

}  // namespace
}  // namespace kestrune::obd::elm327
