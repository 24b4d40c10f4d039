#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>

#include "main/network_router.hpp"
#include "obd/diagnostics/engine.hpp"
#include "obd/elm327/adapter.hpp"
#include "obd/elm327/link_watch.hpp"
#include "obd/safety/safety_manager.hpp"
#include "util/async_mutex.hpp"

namespace kestrune {

// The state every command receives, created once at start-up and never replaced.
struct AppState {
  // The adapter guards its own parts; there is no lock around it as a whole.
  std::shared_ptr<obd::elm327::ELM327Adapter> adapter;
  // Empty until a connection succeeds, emptied again by a disconnect.
  std::shared_ptr<util::AsyncGuarded<std::optional<obd::safety::SafetyManager>>> safety;
  // What the safety manager's write in progress is doing; readable while the write holds its lock.
  std::shared_ptr<obd::safety::WriteProgressBoard> write_progress =
      std::make_shared<obd::safety::WriteProgressBoard>();
  std::shared_ptr<util::AsyncGuarded<obd::diagnostics::DiagnosticsEngine>> diagnostics;
  // Notices a lost adapter and connects again when it returns.
  std::shared_ptr<obd::elm327::LinkWatch> link_watch;
  // Puts the adapter on the network of the module each command talks to.
  std::shared_ptr<NetworkRouter> router;
};

// The adapter with the default baud rate and debug output on, no safety manager, and the
// diagnostics engine bound to the adapter.
std::shared_ptr<AppState> make_app_state(boost::asio::any_io_executor executor);

}  // namespace kestrune
