#pragma once

// Vehicle identification over the link: the VIN (OBD-II service 09), what it says of the
// vehicle, and which key modules answer on their networks. Sample vehicle while not connected.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/bus.hpp"
#include "obd/error.hpp"

namespace kestrune::obd::vehicle {

// One entry of the connection-time identification.
struct ModuleInfo {
  std::string id;
  std::string name;
  std::string description;
  elm327::CANBus bus = elm327::CANBus::HighSpeed;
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
  elm327::CANBus bus;
};

inline constexpr std::array<DetectionModule, 5> detection_modules{{
    {"7E0", "PCM", "Powertrain Control Module", elm327::CANBus::HighSpeed},
    {"7E1", "TCM", "Transmission Control Module", elm327::CANBus::HighSpeed},
    {"726", "BCM", "Body Control Module", elm327::CANBus::MidSpeed},
    {"720", "IPC", "Instrument Panel Cluster", elm327::CANBus::MidSpeed},
    {"760", "ABS", "Anti-Lock Brake System", elm327::CANBus::HighSpeed},
}};

inline constexpr std::string_view kSampleVin = "1FTFW1E84NFC12345";

// --- The VIN (vin.cpp) ---------------------------------------------------------------------

// The VIN over mode 09 PID 02, after waking the vehicle's network; sample VIN while not connected.
boost::asio::awaitable<Result<std::string>> read_vin(elm327::ELM327Adapter& link);
// The letters and digits of a 0902 answer, in order.
std::string collect_vin_characters(const elm327::ResponseLines& lines);

// --- What the VIN says (vin_decode.cpp) -------------------------------------------------------

VinIdentity decode_vin(std::string_view vin);

// --- Detection (detect.cpp) -----------------------------------------------------------------

// The VIN, its make, year and model, and which of the five key modules answer, switching
// networks as each module requires; sample vehicle while not connected. Fails only when the
// VIN cannot be read.
boost::asio::awaitable<Result<VehicleInfo>> detect_vehicle(elm327::ELM327Adapter& link);
// Whether the module answers a read of its first As-Built block.
boost::asio::awaitable<bool> ping_module(elm327::ELM327Adapter& link, std::string module);
VehicleInfo mock_vehicle_info();

}  // namespace kestrune::obd::vehicle
