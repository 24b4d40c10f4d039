/*
 * Table-driven test of check_args. Each row pairs a command name, the argument specs for it and a
 * JSON value with the exact error text expected, or nullopt when the arguments must be accepted.
 * The specs are written out at the top and shared by pointer, so each row depends only on them and
 * on check_args. Together the rows pin the wording of every refusal path: a missing key, a wrong
 * JSON type, a value out of range, an unknown variant and arguments that are not an object.
 */
#include "main/args.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(CheckArgs, AcceptsAndRefusesAsTheCatalogueSays) {
  const std::vector<ArgSpec> read_module = {{"moduleId", ArgType::text}};
  const std::vector<ArgSpec> connect = {{"port", ArgType::optional_text},
                                        {"baudRate", ArgType::optional_number}};
  const std::vector<ArgSpec> switch_bus = {{"bus", ArgType::bus}};
  const std::vector<ArgSpec> write_module = {
      {"moduleId", ArgType::text}, {"blocks", ArgType::block_list}, {"autoBackup", ArgType::boolean}};
  // module_address is a stricter kind than text. The create_backup and read_blocks rows show it
  // refusing path parts, a value too short, embedded control characters and the broadcast address
  // 7df, and refusing an integer with a message of its own.
  const std::vector<ArgSpec> create_backup = {{"moduleId", ArgType::module_address},
                                              {"notes", ArgType::optional_text}};
  const std::vector<ArgSpec> read_blocks = {{"moduleId", ArgType::module_address},
                                            {"blocks", ArgType::block_numbers}};
  // Builds the message for a refused address. The value appears exactly as the message prints it,
  // so the row for "726\rATZ" passes "726\\rATZ": the message shows the carriage return escaped
  // rather than raw.
  const auto not_an_address = [](const std::string& value) {
    return "invalid args `moduleId` for command `create_backup`: invalid value: string \"" + value +
           "\", expected a hexadecimal module address such as 726 or 7E0";
  };

  // A row of the table. specs points into the vectors above so rows can share them, and an empty
  // error means the arguments must pass.
  struct Case {
    std::string_view command;
    const std::vector<ArgSpec>* specs;
    Json args;
    std::optional<std::string> error;
  };
  // Optional kinds accept a null value, a missing key, an empty object and even a JSON null in
  // place of the whole arguments, as the connect_adapter rows show. A JSON array in their place is
  // refused with its own message. Block numbers run from 1 to 255, but 0 and 256 are refused with
  // different wordings. Bus names compare with case, so "hs-can" fails just as "LS-CAN" does.
  const std::vector<Case> cases = {
      {"read_module", &read_module, {{"moduleId", "726"}}, std::nullopt},
      {"read_blocks", &read_blocks, {{"moduleId", "726"}, {"blocks", {67, 1, 255}}}, std::nullopt},
      {"read_blocks",
       &read_blocks,
       {{"moduleId", "726"}, {"blocks", Json::array()}},
       "invalid args `blocks` for command `read_blocks`: invalid value: the list of blocks is empty: name at "
       "least one block"},
      {"read_blocks",
       &read_blocks,
       {{"moduleId", "726"}, {"blocks", {67, 0}}},
       "invalid args `blocks` for command `read_blocks`: invalid value: block 0 does not exist: blocks are "
       "numbered 1 to 255"},
      {"read_blocks",
       &read_blocks,
       {{"moduleId", "7df"}, {"blocks", {1}}},
       "invalid args `moduleId` for command `read_blocks`: invalid value: string \"7df\" is the OBD "
       "broadcast "
       "address, which every module answers; this command goes to one module: name its own address, such as "
       "726 or 7E0"},
      {"read_blocks",
       &read_blocks,
       {{"moduleId", "726"}, {"blocks", {67, 256}}},
       "invalid args `blocks` for command `read_blocks`: invalid value: integer `256`, expected a block "
       "number "
       "from 1 to 255"},
      {"read_module",
       &read_module,
       {{"moduleAddress", "726"}},
       "invalid args `moduleId` for command `read_module`: command read_module missing required key "
       "moduleId"},
      {"read_module",
       &read_module,
       {{"moduleId", 726}},
       "invalid args `moduleId` for command `read_module`: invalid type: integer `726`, expected a string"},
      {"read_module", &read_module, Json::array(),
       "invalid args for command `read_module`: invalid type: sequence, expected an object of named "
       "arguments"},
      {"connect_adapter", &connect, {{"port", nullptr}, {"baudRate", nullptr}}, std::nullopt},
      {"connect_adapter", &connect, Json::object(), std::nullopt},
      {"connect_adapter", &connect, nullptr, std::nullopt},
      {"connect_adapter", &connect, {{"port", "/dev/ttyUSB0"}, {"baudRate", 115200}}, std::nullopt},
      {"connect_adapter",
       &connect,
       {{"baudRate", -1}},
       "invalid args `baudRate` for command `connect_adapter`: invalid value: integer `-1`, expected a "
       "non-negative "
       "integer"},
      {"connect_adapter",
       &connect,
       {{"baudRate", "fast"}},
       "invalid args `baudRate` for command `connect_adapter`: invalid type: string \"fast\", expected a "
       "non-negative integer or null"},
      {"switch_bus", &switch_bus, {{"bus", "MS-CAN"}}, std::nullopt},
      {"switch_bus",
       &switch_bus,
       {{"bus", "LS-CAN"}},
       "invalid args `bus` for command `switch_bus`: unknown variant `LS-CAN`, expected `HS-CAN` or "
       "`MS-CAN`"},
      {"switch_bus",
       &switch_bus,
       {{"bus", "hs-can"}},
       "invalid args `bus` for command `switch_bus`: unknown variant `hs-can`, expected `HS-CAN` or "
       "`MS-CAN`"},
      {"write_module",
       &write_module,
       {{"moduleId", "726"}, {"blocks", Json::array({Json::array({1, "AABB"})})}, {"autoBackup", true}},
       std::nullopt},
      {"write_module",
       &write_module,
       {{"moduleId", "726"}, {"blocks", Json::array({Json::array({256, "AA"})})}, {"autoBackup", true}},
       "invalid args `blocks` for command `write_module`: invalid value: integer `256`, expected a block "
       "number "
       "from 1 to 255"},
      {"write_module",
       &write_module,
       {{"moduleId", "726"}, {"blocks", Json::array({Json::array({1, "XYZ"})})}, {"autoBackup", true}},
       "invalid args `blocks` for command `write_module`: invalid value: string \"XYZ\", expected "
       "hexadecimal text"},
      {"write_module",
       &write_module,
       {{"moduleId", "726"}, {"blocks", Json::array({Json::array({1, "AA"})})}, {"autoBackup", "yes"}},
       "invalid args `autoBackup` for command `write_module`: invalid type: string \"yes\", expected a "
       "boolean"},
      // The module address becomes part of a backup file's name and of the adapter's header.
      {"create_backup", &create_backup, {{"moduleId", "7E0"}}, std::nullopt},
      {"create_backup", &create_backup, {{"moduleId", "18DA10F1"}, {"notes", nullptr}}, std::nullopt},
      {"create_backup", &create_backup, {{"moduleId", "../726"}}, not_an_address("../726")},
      {"create_backup", &create_backup, {{"moduleId", "72"}}, not_an_address("72")},
      {"create_backup", &create_backup, {{"moduleId", "726\rATZ"}}, not_an_address("726\\rATZ")},
      {"create_backup",
       &create_backup,
       {{"moduleId", 726}},
       "invalid args `moduleId` for command `create_backup`: invalid type: integer `726`, expected a module "
       "address"},
  };
  // The optionals are compared whole. A wrong acceptance, a wrong refusal and any change of
  // wording each fail the row, and the streamed command and dumped arguments say which row it was.
  for (const auto& c : cases) {
    EXPECT_EQ(check_args(c.command, *c.specs, c.args), c.error) << c.command << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace kestrune
