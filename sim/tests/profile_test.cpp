// Vehicle profiles: the built-in truck's contents, JSON round trips and the errors of bad files.
#include "sim/src/profile.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "obd/module_table.hpp"

namespace kestrune::sim {
namespace {

TEST(SimProfile, DefaultTruckHasItsModulesOnTheirNetworks) {
  const auto p = default_profile();
  EXPECT_EQ(p.vin, "1FTFW1E50PFA12345");
  EXPECT_DOUBLE_EQ(p.battery_voltage, 12.6);
  std::set<std::uint16_t> hs;
  std::set<std::uint16_t> ms;
  // Each address goes into hs or ms by its bus, so a module on the wrong network shows up as a
  // difference in both sets.
  for (const auto& m : p.modules) (m.bus == Bus::hs_can ? hs : ms).insert(m.address);
  EXPECT_EQ(hs, (std::set<std::uint16_t>{0x7E0, 0x7E1, 0x7E2, 0x760, 0x7D0, 0x737, 0x716, 0x7C4, 0x764, 0x736,
                                         0x7E4}));
  EXPECT_EQ(ms, (std::set<std::uint16_t>{0x726, 0x720, 0x727, 0x740, 0x741, 0x750, 0x751, 0x733, 0x7A5, 0x7A7,
                                         0x706, 0x757, 0x7A0, 0x724, 0x730, 0x734, 0x72F, 0x72E}));
}

// Blocks end in the sum of their other bytes, except those of the transfer case module and three
// blocks of other modules, which keep no checksum byte as some real modules do; none is all zeros;
// every module is pinged with a read of its first block.
TEST(SimProfile, DefaultBlocksCarryTheirChecksumAndNoneIsBlank) {
  // These (module address, DID) pairs name blocks with no checksum. Module 7C4 is excluded as a
  // whole in keeps below.
  const std::set<std::pair<std::uint16_t, std::uint16_t>> unsummed{
      {0x764, 0xDE05}, {0x7A7, 0xDE02}, {0x727, 0xDE20}};
  for (const auto& m : default_profile().modules) {
    EXPECT_TRUE(m.as_built.contains(0xDE01)) << m.name;
    for (const auto& [did, bytes] : m.as_built) {
      ASSERT_GE(bytes.size(), 2u);
      unsigned sum = 0;
      // Every byte but the last is summed. For example, in 10 20 30 the first two sum to 0x30,
      // which matches the last byte.
      for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
      const bool keeps = m.address != 0x7C4 && !unsummed.contains({m.address, did});
      // The low eight bits of the sum must equal the last byte exactly when the block keeps a
      // checksum, so an unsummed block that happens to match also fails.
      EXPECT_EQ(sum % 256 == bytes.back(), keeps) << m.name << " block " << std::hex << did;
      // A nonzero sum of the leading bytes rules out an all-zero block.
      EXPECT_NE(sum, 0u) << m.name << " block " << std::hex << did;
    }
  }
}

TEST(SimProfile, SavedProfileLoadsBackTheSame) {
  auto p = default_profile();
  // Each of these fields is set to a value the built-in profile does not hold, so the round trip
  // covers it.
  p.modules[0].as_built[0xDE01] = {0x01, 0x02, 0x03};
  p.modules[0].dtcs.stored = {"P0300-1F", "P0300"};
  p.modules[0].padding = 0xAA;
  p.modules[0].first_value_only = true;
  p.modules[1].response_pending = ResponsePending{{0x2E, 0x22}, std::chrono::milliseconds{300}};
  // The process id in the directory name keeps runs going at the same time from sharing a file.
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrune-sim-profile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "truck.json";
  ASSERT_TRUE(save_profile(p, file));
  const auto loaded = load_profile(file);
  // The directory is removed before the asserts, since a failed ASSERT returns at once and would
  // leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(loaded) << loaded.error();
  // Profiles are compared through their JSON forms. response_pending is also checked directly, and
  // module 2, which had none, must still have none.
  EXPECT_EQ(profile_to_json(*loaded), profile_to_json(p));
  EXPECT_EQ(loaded->modules[1].response_pending, p.modules[1].response_pending);
  EXPECT_FALSE(loaded->modules[2].response_pending);
}

TEST(SimProfile, ResponsePendingIsReadAndWrittenUnderItsName) {
  const auto p = parse_profile(R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
      "responsePending": {"services": ["2e", "22", "14", "19", "10"], "delayMs": 2500}}, {"address": "720",
      "bus": "MS-CAN"}]})");
  ASSERT_TRUE(p) << p.error();
  // Services given lowercase and out of order are stored sorted and written back in uppercase,
  // ascending.
  EXPECT_EQ(p->modules[0].response_pending,
            (ResponsePending{{0x10, 0x14, 0x19, 0x22, 0x2E}, std::chrono::milliseconds{2500}}));
  const auto j = profile_to_json(*p);
  EXPECT_EQ(j["modules"][0]["responsePending"],
            nlohmann::json::parse(R"({"services": ["10", "14", "19", "22", "2E"], "delayMs": 2500})"));
  EXPECT_FALSE(j["modules"][1].contains("responsePending")) << "absent stays absent";
}

TEST(SimProfile, EveryShippedTruckLoadsAndKeepsToTheModuleTable) {
  int trucks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KESTRUNE_SIM_PROFILES_DIR)) {
    // Only .json files count as profiles; other files in the directory are skipped.
    if (entry.path().extension() != ".json") continue;
    ++trucks;
    const auto p = load_profile(entry.path());
    ASSERT_TRUE(p) << entry.path() << ": " << p.error();
    for (const auto& m : p->modules) {
      char address[8];
      // The module table is looked up by three uppercase hex digits, so 0x7E0 becomes "7E0".
      // Modules missing from the table go unchecked.
      std::snprintf(address, sizeof address, "%03X", m.address);
      const auto* known = obd::find_module(address);
      if (!known) continue;
      EXPECT_EQ(m.name, known->display_name()) << entry.path() << " " << address;
      EXPECT_EQ(m.bus == Bus::hs_can ? "HS-CAN" : "MS-CAN", known->network) << entry.path() << " " << address;
    }
  }
  // Requiring at least three profiles makes an empty or wrong directory fail rather than pass with
  // nothing checked.
  EXPECT_GE(trucks, 3);
}

TEST(SimProfile, BadProfilesAreRefusedWithAReason) {
  struct Case {
    const char* json;
    const char* reason;
  };
  for (const auto& c : {
           Case{"{", "parse"},
           Case{R"({"modules": []})", "vin"},
           Case{R"({"vin": "SHORT", "modules": []})", "17"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "72", "bus": "MS-CAN"}]})",
                "hex digits"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "7B0", "bus": "LS-CAN"}]})", "bus"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "7B0"}]})", "bus is required"},
           // A module of the module table keeps its name and network.
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "HS-CAN"}]})",
                "the module table puts it on MS-CAN, not HS-CAN"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "740", "name": "FCDIM"}]})",
                "the module table names it \"DDM - Driver Door Module\""},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "as_built": {"F101": "00"}}]})",
                "DE01"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "as_built": {"DE01": "0G"}}]})",
                "hex"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "dtcs": {"stored": ["B99999"]}}]})",
                "trouble code"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "dtcs": {"pending": ["B1318-1G"]}}]})",
                "trouble code"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "padding": "AAAA"}]})",
                "padding"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "pids": {"99": {"value": 1}}}]})",
                "PID 99"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "7B0", "bus": "MS-CAN"},
                 {"address": "7B0", "bus": "HS-CAN"}]})",
                "twice"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "responsePending": {"services": [], "delayMs": 300}}]})",
                "no service"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "responsePending": {"services": ["2G"], "delayMs": 300}}]})",
                "service"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "responsePending": {"services": ["22"], "delayMs": -1}}]})",
                "delayMs"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "responsePending": {"services": ["22"], "delayMs": 60001}}]})",
                "delayMs"},
           Case{R"({"vin": "1FTFW1E50PFA12345", "modules": [{"address": "726", "bus": "MS-CAN",
                 "responsePending": {"services": ["22"]}}]})",
                "delayMs"},
       }) {
    const auto p = parse_profile(c.json);
    ASSERT_FALSE(p) << c.json;
    // The reason only has to appear inside the error text, so "17" is enough for a five-character
    // VIN.
    EXPECT_NE(p.error().find(c.reason), std::string::npos) << p.error();
  }
}

}  // namespace
}  // namespace kestrune::sim
