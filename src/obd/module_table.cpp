/*
 * Builds the module map from the JSON text compiled into the program and answers lookups by
 * request address. parse_module_table reads each row of the "modules" array and refuses the whole
 * table at the first bad row, reporting why in `error`. module_table parses the compiled-in text
 * once, on first use, and keeps it for the rest of the program; find_module searches it in order.
 */
#include "obd/module_table.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kestrune::obd {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Exactly 3 or 8 characters from 0-9 and A-F: "726" and "18DA10F1" pass, "7e0" does not. Stored
// addresses are therefore upper case, which is why find_module only upper-cases the wanted one.
bool is_hex_address(const std::string& a) {
  return (a.size() == 3 || a.size() == 8) && std::all_of(a.begin(), a.end(), [](unsigned char c) {
           return std::isxdigit(c) && !std::islower(c);
         });
}

}  // namespace

std::vector<ModuleEntry> parse_module_table(std::string_view json, std::string* error) {
  std::vector<ModuleEntry> table;
  try {
    const auto doc = nlohmann::json::parse(json);
    for (const auto& row : doc.at("modules")) {
      ModuleEntry e;
      e.address = row.at("address").get<std::string>();
      e.acronym = row.at("acronym").get<std::string>();
      e.name = row.at("name").get<std::string>();
      e.network = row.at("network").get<std::string>();
      e.obd = row.at("obd").get<bool>();
      e.scanned = row.at("scanned").get<bool>();
      if (!is_hex_address(e.address))
        throw std::runtime_error("address \"" + e.address + "\" is not upper-case hex");
      if (e.network != "HS-CAN" && e.network != "MS-CAN")
        throw std::runtime_error(e.address + ": network \"" + e.network + "\" is neither HS-CAN nor MS-CAN");
      if (e.acronym.empty() || e.name.empty())
        throw std::runtime_error(e.address + ": acronym and name are required");
      for (const auto& block : row.at("blocks")) {
        const auto text = block.get<std::string>();
        std::size_t used = 0;
        // A text that is not two characters leaves `used` at 0 and is refused. "0A" gives 10, "00"
        // gives 0 and is refused, and "1G" stops after one digit, so `used` is 1. A text stoul
        // cannot start on throws, and its message ends up in `error`.
        const unsigned long number = text.size() == 2 ? std::stoul(text, &used, 16) : 0;
        if (used != 2 || number == 0)
          throw std::runtime_error(e.address + ": block \"" + text + "\" is not 01-FF");
        e.blocks.push_back(static_cast<unsigned>(number));
      }
      const bool repeated = std::any_of(table.begin(), table.end(),
                                        [&](const ModuleEntry& o) { return o.address == e.address; });
      if (repeated) throw std::runtime_error(e.address + " is listed twice");
      table.push_back(std::move(e));
    }
  } catch (const std::exception& e) {
    // A missing key or wrong type, reported by the JSON library, also lands here and empties the
    // result.
    if (error) *error = e.what();
    return {};
  }
  if (error) error->clear();
  return table;
}

const std::vector<ModuleEntry>& module_table() {
  // A function-local static is built once even when several threads call; if the lambda throws,
  // the next call tries again.
  static const std::vector<ModuleEntry> table = [] {
    std::string error;
    auto parsed = parse_module_table(module_table_json(), &error);
    // The text is compiled in and checked by the tests: a broken one is a build defect.
    if (!error.empty()) throw std::logic_error("module table: " + error);
    return parsed;
  }();
  return table;
}

const ModuleEntry* find_module(std::string_view address) {
  const std::string wanted = upper(address);
  const auto& table = module_table();
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const ModuleEntry& e) { return e.address == wanted; });
  // The pointer refers into the static table, so it stays valid for the rest of the program.
  return found == table.end() ? nullptr : &*found;
}

}  // namespace kestrune::obd
