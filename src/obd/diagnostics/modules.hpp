#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "obd/module_table.hpp"

namespace kestrune::obd::diagnostics {

// The Ford modules the scan probes, by CAN request address with their display names, in
// probing order: the scanned entries of the module table.
inline const std::vector<std::pair<std::string, std::string>>& known_ford_modules() {
  static const auto modules = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : module_table())
      if (m.scanned) out.emplace_back(m.address, m.display_name());
    return out;
  }();
  return modules;
}

// The display name of a module address (exact, case-sensitive match), or "Module 0x" + the
// address as given.
inline std::string get_module_name(std::string_view address) {
  for (const auto& m : module_table()) {
    if (m.address == address) return m.display_name();
  }
  return "Module 0x" + std::string(address);
}

}  // namespace kestrune::obd::diagnostics
