// Connection-time identification: the VIN, what it says of the vehicle, and which key modules
// answer on their networks.
#include <algorithm>
#include <string>

#include "obd/asbuilt/as_built.hpp"
#include "obd/uds/services.hpp"
#include "obd/vehicle/identification.hpp"

namespace kestrune::obd::vehicle {

namespace asio = boost::asio;
using elm327::ELM327Adapter;

// Builds the sample vehicle with no adapter traffic: kSampleVin, year 2023, and every entry of
// detection_modules marked present on its listed bus.
VehicleInfo mock_vehicle_info() {
  VehicleInfo info{std::string(kSampleVin), 2023, "Ford", "F-150", {}};
  for (const auto& m : detection_modules) {
    info.modules.push_back({std::string(m.id), std::string(m.name), std::string(m.description), m.bus, true});
  }
  return info;
}

// Presence is any successful read of As-Built block 1 at this header (for example "7E0"); any
// error result counts as absent, and its message is only traced.
asio::awaitable<bool> ping_module(ELM327Adapter& link, std::string module) {
  link.trace("Pinging module 0x" + module);
  auto answer = co_await asbuilt::read_did(link, module, uds::as_built_did(1));
  if (answer) {
    link.trace("Module 0x" + module + " responded");
    co_return true;
  }
  link.trace("Module 0x" + module + " did not respond: " + answer.error().message());
  co_return false;
}

asio::awaitable<Result<VehicleInfo>> detect_vehicle(ELM327Adapter& link) {
  link.trace("Starting vehicle detection...");
  // A link serving samples skips the wake-up, the VIN request and every bus switch, and gets all
  // five modules as present.
  if (co_await link.serves_samples()) {
    link.trace("Demo mode: returning mock vehicle data");
    co_return mock_vehicle_info();
  }

  auto vin = co_await read_vin(link);
  // A VIN that cannot be read is the only failure returned; its error passes through unchanged.
  if (!vin) co_return std::unexpected(std::move(vin.error()));
  // An unrecognised VIN leaves year, make and model empty, and detection still goes on to scan
  // modules.
  auto identity = decode_vin(*vin);
  VehicleInfo info{std::move(*vin), identity.year, std::move(identity.make), std::move(identity.model), {}};

  for (const auto& m : detection_modules) {
    const std::string id(m.id);
    link.trace("Scanning for module: " + std::string(m.name) + " (" + id + ")");
    auto switched = co_await link.switch_bus(m.bus);
    // A module whose bus cannot be selected is left out of info.modules rather than listed as
    // absent, so the list can hold fewer than five entries.
    if (!switched) {
      link.trace("Failed to switch to bus for " + std::string(m.name) + ": " + switched.error().message());
      continue;
    }
    const bool present = co_await ping_module(link, id);
    info.modules.push_back({id, std::string(m.name), std::string(m.description), m.bus, present});
  }

  // Only the count of answering modules is traced; absent ones stay in the result with present
  // false.
  const auto found = std::ranges::count_if(info.modules, [](const ModuleInfo& m) { return m.present; });
  link.trace("Vehicle detection complete. Found " + std::to_string(found) + " modules.");
  co_return info;
}

}  // namespace kestrune::obd::vehicle
