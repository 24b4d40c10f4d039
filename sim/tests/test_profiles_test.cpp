// The profiles core tests run against besides the default truck: what makes each one different.
#include <gtest/gtest.h>

#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

// The profile directory comes from KESTRUNE_SIM_PROFILES_DIR. A load error is thrown so that the
// test fails before any adapter is built on a missing profile.
VehicleProfile load(const char* name) {
  auto p = load_profile(std::filesystem::path(KESTRUNE_SIM_PROFILES_DIR) / name);
  if (!p) throw std::runtime_error(p.error());
  return std::move(*p);
}

TEST(SimTestProfiles, BusyTruckHasLongAnswersEverywhere) {
  AdapterFixture a(AdapterOptions{}, load("busy_truck.json"));
  a.quiet();
  a.send("ATSH7DF");
  EXPECT_EQ(a.send("0902"),
            "014\r0: 49 02 01 31 46 54\r1: 45 57 31 45 32 36 4D\r2: 4B 46 35 34 33 32 31\r\r>");
  a.send("ATSH7E0");
  EXPECT_EQ(a.send("03"), "00C\r0: 43 05 03 01 03 02\r1: 04 20 01 71 04 55 00\r\r>");
  EXPECT_EQ(a.send("07"), "47 02 04 42 01 28\r\r>");
  // The length 0x07B is 123 bytes. The first frame carries 6 and each later frame 7, so 6 + 17 × 7
  // covers it in 18 frames.
  EXPECT_TRUE(a.send("22F1A0").starts_with("07B\r0: 62 F1 A0 30 31 32\r")) << "18 frames";
  a.send("ATSH7C4");
  const auto& block = a.block(0x7C4, 1);
  unsigned sum = 0;
  // The sum covers every byte but the last. The last byte differing from that sum modulo 256 is
  // the test's sign that the block carries no checksum.
  for (std::size_t i = 0; i + 1 < block.size(); ++i) sum += block[i];
  EXPECT_NE(sum % 256, block.back()) << "no checksum byte";

  // The BCM pads its frames with AA and reports B1318 with two failure types.
  a.ms_can();
  a.send("ATSH726");
  EXPECT_EQ(a.send("1902FF"),
            "01B\r0: 59 02 FF 93 42 11\r1: 09 93 18 13 09 93 18\r2: 1C 09 C1 40 00 09 A4\r"
            "3: 77 55 09 96 76 17 04\r\r>");
  const auto id = a.send("22F1A0");
  EXPECT_TRUE(id.starts_with("085\r0: 62 F1 A0 41 42 43\r")) << id;
  EXPECT_NE(id.find("\r2: 4B 4C 4D 4E 4F 50 51\r"), std::string::npos) << id;
  // The length 0x085 is 133 bytes, which is 6 + 18 × 7 + 1, so 20 frames. The last frame's index
  // wraps to 3 (19 mod 16), and it holds the single byte 5A followed by six AA pad bytes.
  EXPECT_TRUE(id.ends_with("\r3: 5A AA AA AA AA AA AA\r\r>"))
      << "20 frames, the last with the padding: " << id;
}

TEST(SimTestProfiles, HsOnlyTruckHasNoMediumSpeedNetwork) {
  AdapterFixture a(AdapterOptions{}, load("hs_only_truck.json"));
  for (const auto& m : a.vehicle.profile().modules) EXPECT_EQ(m.bus, Bus::hs_can) << m.name;
  a.quiet();
  a.send("ATSH7E0");
  EXPECT_EQ(a.send("03"), "43 01 03 00\r\r>");
  a.ms_can();
  a.send("ATSH726");
  // With no module on MS-CAN, the request ends in CAN ERROR rather than NO DATA.
  EXPECT_EQ(a.send("22DE01"), "CAN ERROR\r\r>") << "nobody acknowledges on a bus without nodes";
}

}  // namespace
}  // namespace kestrune::sim::test
