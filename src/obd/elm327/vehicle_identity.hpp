#pragma once

// What vehicle identification answers: it is an adapter operation (the VIN, a ping of the key
// modules on their networks), so its records live with the adapter.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obd/elm327/bus.hpp"

namespace kestrune::obd::elm327 {

// One entry of the connection-time identification.
struct ModuleInfo {
  std::string id;
  std::string name;
  std::string description;
  CANBus bus = CANBus::HighSpeed;
  bool present = false;

  bool operator==(const ModuleInfo&) const = default;
};

struct VehicleInfo {
  std::string vin;
  std::optional<std::uint16_t> year;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::vector<ModuleInfo> modules;
};

// What vehicle identification reads from a VIN; each part is missing when not recognised.
struct VinIdentity {
  std::optional<std::string> make;
  std::optional<std::uint16_t> year;
  std::optional<std::string> model;

  bool operator==(const VinIdentity&) const = default;
};

// The five modules pinged when a vehicle is identified, with the network each is looked for on.
struct DetectionModule {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  CANBus bus;
};

inline constexpr std::array<DetectionModule, 5> detection_modules{{
    {"7E0", "PCM", "Powertrain Control Module", CANBus::HighSpeed},
    {"7E1", "TCM", "Transmission Control Module", CANBus::HighSpeed},
    {"726", "BCM", "Body Control Module", CANBus::MidSpeed},
    {"720", "IPC", "Instrument Panel Cluster", CANBus::MidSpeed},
    {"760", "ABS", "Anti-Lock Brake System", CANBus::HighSpeed},
}};

}  // namespace kestrune::obd::elm327
