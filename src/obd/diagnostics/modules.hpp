#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune::obd::diagnostics {

// The Ford modules the diagnostics know, by CAN request address, in probing order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 20> known_ford_modules{{
    {"7E0", "PCM - Powertrain Control Module"},
    {"7E1", "TCM - Transmission Control Module"},
    {"7E2", "HPCM - Hybrid Powertrain Control Module"},
    {"726", "BCM - Body Control Module"},
    {"760", "ABS - Anti-Lock Brake System"},
    {"720", "IPC - Instrument Panel Cluster"},
    {"737", "RCM - Restraint Control Module (Airbag)"},
    {"727", "ACM - Audio Control Module"},
    {"7D0", "APIM - Accessory Protocol Interface Module"},
    {"716", "GWM - Gateway Module"},
    {"730", "PSCM - Power Steering Control Module"},
    {"724", "SCCM - Steering Column Control Module"},
    {"740", "FCDIM - Front Controls Display Interface Module"},
    {"750", "DDM - Driver Door Module"},
    {"751", "PDM - Passenger Door Module"},
    {"7A0", "HVAC - Climate Control Module"},
    {"764", "EPAS - Electric Power Assist Steering"},
    {"736", "PAM - Parking Aid Module"},
    {"757", "IPMB - Image Processing Module B"},
    {"7C4", "TCCM - Transfer Case Control Module"},
}};

// The display name of a module address (exact, case-sensitive match), or "Module 0x" + the
// address as given.
inline std::string get_module_name(std::string_view address) {
  for (const auto& [known, name] : known_ford_modules) {
    if (known == address) return std::string(name);
  }
  return "Module 0x" + std::string(address);
}

}  // namespace kestrune::obd::diagnostics
