#include <gtest/gtest.h>

#include "obd/asbuilt/as_built.hpp"
#include "obd/vehicle/identification.hpp"

namespace kestrune::obd::elm327 {
namespace {

using asbuilt::BlockData;
using Lines = std::vector<std::string>;

TEST(ExtractDidData, Cases) {
  struct Case {
    Lines lines;
    std::string did;
    std::optional<std::string> data;
  };
  const std::vector<Case> cases = {
      {{"62 DE 01 7D 0D", "00 00"}, "DE01", "7D0D0000"},
      {{"62 DE 01 7D 0D", "00 00"}, "de01", "7D0D0000"},
      {{"62de01 7d0d"}, "DE01", "7D0D"},
      {{"62DE01"}, "DE01", std::nullopt},
      {{"7F 22 31"}, "DE01", std::nullopt},
      {{"62 DE 02 11"}, "DE01", std::nullopt},
      // A negative answer "response pending" before the data.
      {{"7F 22 78", "62 DE 01 7D 0D"}, "DE01", "7D0D"},
      // A multi-frame block, padded at its end.
      {{"017", "0: 62 DE 01 00 01 02", "1: 03 04 05 06 07 08 09", "2: 0A 0B 0C 0D 0E 0F 10",
        "3: 11 12 13 AA AA"},
       "DE01",
       "000102030405060708090A0B0C0D0E0F10111213"},
      {{}, "DE01", std::nullopt},
      // A multi-frame answer: its byte count line is not data.
      {{"00B", "62 F1 87 4E 4C 33", "54 2D 31 34 43"}, "F187", "4E4C33542D313443"},
      // A block cut short of its byte count is no block: written back, it would lose bytes.
      {{"012", "62 DE 01 01 02 03"}, "DE01", std::nullopt},
      // An adapter message mixed into the answer is not block data (a backup would keep it).
      {{"62 DE 01 AB", "CAN ERROR"}, "DE01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asbuilt::extract_did_data(c.lines, c.did), c.data) << c.lines.size();
}

TEST(CollectVinCharacters, Cases) {
  const std::vector<std::pair<Lines, std::string>> cases = {
      // The byte-count line has an odd length; 4902 and the byte after it are cut.
      {{"014", "49 02 01 31 46 54", "46 57 31 45 38 34 4E", "46 43 31 32 33 34 35"}, "1FTFW1E84NFC12345"},
      // With headers shown, the frames of the sender are joined; here the answer ends early.
      {{"7E8 10 14 49 02 01 31 46 54", "7E8 21 46 57 31 45 38 34"}, "1FTFW1E84"},
      {{"7E8 10 14 49 02 01 31 46 54", "7E8 21 46 57 31 45 38 34 4E", "7E8 22 46 43 31 32 33 34 35"},
       "1FTFW1E84NFC12345"},
      // Two modules answer; the filler of the second drops out.
      {{"49 02 01 31 46 54", "49 02 01 00 00 41"}, "1FTA"},
      // A line that is not hex is the adapter's, not the VIN's.
      {{"014", "49 02 01 31 46 54", "46 ZZ 31 45 38 34 4E", "46 43 31 32 33 34 35"}, "1FTFC12345"},
      {{"NO DATA"}, ""},
      {{"4902"}, ""},
  };
  for (const auto& [lines, kept] : cases) EXPECT_EQ(vehicle::collect_vin_characters(lines), kept);
}

TEST(MockModuleData, ByAddressKeepingTheGivenSpelling) {
  const auto bcm = asbuilt::mock_module_data("726");
  ASSERT_EQ(bcm.blocks.size(), 5u);
  EXPECT_EQ(bcm.blocks[0], (BlockData{1, "7D0D000003010341"}));
  EXPECT_EQ(bcm.blocks[3], (BlockData{4, "01C0000000000000"}));
  const auto pcm = asbuilt::mock_module_data("7e0");
  EXPECT_EQ(pcm.module_id, "7e0");
  EXPECT_EQ(pcm.blocks, (std::vector<BlockData>{{1, std::string(16, '0')}, {2, std::string(16, '0')}}));
  EXPECT_EQ(asbuilt::mock_module_data("720").blocks.size(), 3u);
  EXPECT_EQ(asbuilt::mock_module_data("7A5").blocks.size(), 1u);
}

}  // namespace
}  // namespace kestrune::obd::elm327
