#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/src/elm327.hpp"
#include "sim/src/profile.hpp"
#include "sim/src/vehicle.hpp"

namespace kestrune::sim::test {

// The interpreter in front of the default truck, with time under the test's control.
struct AdapterFixture {
  explicit AdapterFixture(AdapterOptions options = {}, VehicleProfile profile = default_profile())
      : vehicle(std::move(profile), epoch), elm(vehicle, options) {}

  // One command line; answers every byte the adapter sends for it.
  std::string send(std::string_view line) { return elm.command(line, now).text(); }
  Reply reply(std::string_view line) { return elm.command(line, now); }

  // The set-up the application uses: echo and line feeds off, spaces on, headers off.
  void quiet() {
    for (auto c : {"ATE0", "ATL0", "ATS1", "ATH0", "ATSP6"}) send(c);
  }
  void ms_can() {
    send("ATPB8104");
    send("ATSPB");
  }

  const ModuleProfile& module(std::uint16_t address) const {
    for (const auto& m : vehicle.profile().modules) {
      if (m.address == address) return m;
    }
    throw std::out_of_range("no module");
  }
  const Bytes& block(std::uint16_t address, int n) const {
    return module(address).as_built.at(static_cast<std::uint16_t>(0xDE00 + n));
  }

  TimePoint epoch = SimClock::time_point{} + std::chrono::hours{1};
  TimePoint now = epoch;
  Vehicle vehicle;
  Elm327 elm;
};

}  // namespace kestrune::sim::test
