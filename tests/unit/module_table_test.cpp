// The one module table: what the core compiled in is data/modules.json, and the scan's list,
// the module names and the vehicle identification's modules are read from it.
#include "obd/module_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "obd/diagnostics/modules.hpp"
#include "obd/elm327/bus.hpp"
#include "obd/vehicle/identification.hpp"

namespace {

using namespace kestrune::obd;

TEST(ModuleTable, TheProgramCarriesTheDataFileAsItIs) {
  // Reads the data file whole and compares it byte for byte with the text the program carries,
  // then checks that the table parsed from it has rows.
  std::ifstream file(KESTRUNE_MODULE_TABLE_FILE);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(module_table_json(), text.str());
  ASSERT_FALSE(module_table().empty());
}

// get_module_name must give each row's display name by its address, and find_module must return a
// pointer to that very row in the table. The rows marked scanned, in table order, must equal
// known_ford_modules. An address missing from the table, such as 7B0, is named "Module 0x7B0".
TEST(ModuleTable, EveryConsumerOfTheCoreAgreesWithIt) {
  std::vector<std::pair<std::string, std::string>> scanned;
  for (const auto& m : module_table()) {
    if (m.scanned) scanned.emplace_back(m.address, m.display_name());
    EXPECT_EQ(diagnostics::get_module_name(m.address), m.display_name());
    EXPECT_EQ(find_module(m.address), &m);
  }
  EXPECT_EQ(diagnostics::known_ford_modules(), scanned);
  EXPECT_EQ(diagnostics::get_module_name("7B0"), "Module 0x7B0");
  // Every detection module must be in the table, with its name, description and bus text equal to
  // the row's acronym, name and network.
  for (const auto& d : vehicle::detection_modules) {
    const auto* m = find_module(d.id);
    ASSERT_NE(m, nullptr) << d.id;
    EXPECT_EQ(d.name, m->acronym) << d.id;
    EXPECT_EQ(d.description, m->name) << d.id;
    EXPECT_EQ(std::string(elm327::to_string(d.bus)), m->network) << d.id;
  }
}

TEST(ModuleTable, AFaultyTableSaysWhatIsWrong) {
  // Each case is one valid row at 726 followed by a second row with a single fault.
  const auto row = [](std::string fields) {
    return R"({"modules": [{"address": "726", "acronym": "BCM", "name": "Body Control Module", "network": "MS-CAN",)"
           R"( "obd": false, "scanned": true, "blocks": ["01"]})" +
           fields + "]}";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {row(R"(, {"address": "726", "acronym": "X", "name": "Y", "network": "HS-CAN", "obd": false, "scanned": false, "blocks": []})"),
       "726 is listed twice"},
      {row(R"(, {"address": "7e0", "acronym": "X", "name": "Y", "network": "HS-CAN", "obd": false, "scanned": false, "blocks": []})"),
       "address \"7e0\" is not upper-case hex"},
      {row(R"(, {"address": "7E0", "acronym": "X", "name": "Y", "network": "LS-CAN", "obd": false, "scanned": false, "blocks": []})"),
       "7E0: network \"LS-CAN\" is neither HS-CAN nor MS-CAN"},
      {row(R"(, {"address": "7E0", "acronym": "X", "name": "Y", "network": "HS-CAN", "obd": false, "scanned": false, "blocks": ["00"]})"),
       "7E0: block \"00\" is not 01-FF"},
  };
  for (const auto& [json, expected] : cases) {
    std::string error;
    // One bad row makes the whole result empty, and the error names the fault.
    EXPECT_TRUE(parse_module_table(json, &error).empty()) << json;
    EXPECT_EQ(error, expected);
  }
  // The error starts as "stale" to show that a good table clears it to empty.
  std::string error = "stale";
  EXPECT_EQ(parse_module_table(row(""), &error).size(), 1u);
  EXPECT_EQ(error, "");
}

}  // namespace
