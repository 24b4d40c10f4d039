#pragma once

#include <optional>
#include <string_view>

namespace kestrune::obd::elm327 {

// The vehicle's two CAN networks reached through the OBD socket.
enum class CANBus { HighSpeed, MidSpeed };

constexpr std::string_view to_string(CANBus bus) {
  return bus == CANBus::HighSpeed ? "HS-CAN" : "MS-CAN";
}

constexpr std::optional<CANBus> parse_bus(std::string_view text) {
  if (text == "HS-CAN") return CANBus::HighSpeed;
  if (text == "MS-CAN") return CANBus::MidSpeed;
  return std::nullopt;
}

}  // namespace kestrune::obd::elm327
