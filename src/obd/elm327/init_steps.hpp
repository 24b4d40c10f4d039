#pragma once

#include <array>
#include <string_view>

namespace kestrune::obd::elm327 {

struct InitStep {
  std::string_view command;
  unsigned attempts;
  bool required;
};

// The settings the rest of the program expects, in this order after ATZ. They are sent again
// after the adapter restarts by itself.
inline constexpr std::array<InitStep, 7> kInitSteps{{
    {"ATE0", 3, true},     // echo off
    {"ATL0", 3, true},     // line feeds off
    {"ATS1", 3, true},     // spaces between bytes
    {"ATH0", 3, true},     // CAN headers not shown
    {"ATAT1", 1, false},   // adaptive timing
    {"ATCAF1", 1, false},  // CAN automatic formatting
    {"ATSP6", 3, true},    // ISO 15765-4 CAN 11-bit 500 kbit/s: HS-CAN
}};

}  // namespace kestrune::obd::elm327
