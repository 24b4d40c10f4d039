#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::obd {

// One module of the vehicle's map, as data/modules.json names it: the one table every layer
// (the diagnostics, the routing of module commands, the simulator, the interface) reads.
struct ModuleEntry {
  std::string address;           // CAN request identifier, upper case ("726")
  std::string acronym;           // "BCM"
  std::string name;              // "Body Control Module"
  std::string network;           // "HS-CAN" or "MS-CAN"
  bool obd = false;              // answers the OBD services (01-0A) as well as the diagnostic ones
  bool scanned = false;          // probed by the module scan, in the table's order
  std::vector<unsigned> blocks;  // the As-Built blocks the mods and presets name for it

  // "BCM - Body Control Module": how every screen and answer names the module.
  std::string display_name() const { return acronym + " - " + name; }
};

// The whole table, in its order. Read once from the data compiled into the program.
const std::vector<ModuleEntry>& module_table();

// The entry of a request address, compared without regard to letter case.
const ModuleEntry* find_module(std::string_view address);

// The table's text, as compiled in (for tests that compare another copy with it).
std::string_view module_table_json();

// Reads a table from its JSON text; on a fault answers nothing and says in `error` what is wrong.
std::vector<ModuleEntry> parse_module_table(std::string_view json, std::string* error);

}  // namespace kestrune::obd
