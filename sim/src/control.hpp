#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "sim/src/vehicle.hpp"

namespace kestrune::sim {

// The adapter-side faults the control socket can cause.
class AdapterControls {
 public:
  virtual ~AdapterControls() = default;
  virtual void unplug() = 0;  // the port goes away, as when the cable is pulled
  // After unplug: the adapter is back where it was (a new port behind the same link); the vehicle kept
  // its state meanwhile. An error while it is plugged in.
  virtual std::expected<void, std::string> plug() = 0;
  virtual void set_muted(bool muted) = 0;  // the adapter sends nothing at all
  virtual void garble_next_answer() = 0;
  virtual void brownout() = 0;  // "LV RESET" and power-on defaults
  // Extra time the automatic protocol search takes, and the first request after any ATSP/ATTP.
  virtual void set_search_delay(std::chrono::milliseconds delay) = 0;
  virtual void set_first_request_delay(std::chrono::milliseconds delay) = 0;
};

// One control line ("silence 726", "state", ...) -> one answer line: "OK", "ERROR <why>", or JSON for
// the queries.
std::string run_control(std::string_view line, Vehicle& vehicle, AdapterControls& adapter);

// Does what the control command of the same name does; for faults armed to follow a module answer.
void perform(const DueFault& due, Vehicle& vehicle, AdapterControls& adapter);

}  // namespace kestrune::sim
