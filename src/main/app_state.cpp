/*
 * Builds the shared state around one adapter. The adapter is created first and handed to the
 * diagnostics engine, the link watch and the network router, so all of them drive the same
 * adapter. The safety slot starts empty.
 */
#include "main/app_state.hpp"

namespace kestrune {

std::shared_ptr<AppState> make_app_state(boost::asio::any_io_executor executor) {
  auto adapter = std::make_shared<obd::elm327::ELM327Adapter>(std::move(executor), std::nullopt, true);
  auto state = std::make_shared<AppState>();
  state->adapter = adapter;
  state->safety = std::make_shared<util::AsyncGuarded<std::optional<obd::safety::SafetyManager>>>();
  state->diagnostics = std::make_shared<util::AsyncGuarded<obd::diagnostics::DiagnosticsEngine>>(adapter);
  state->link_watch = std::make_shared<obd::elm327::LinkWatch>(adapter);
  state->router = std::make_shared<NetworkRouter>(adapter);
  return state;
}

}  // namespace kestrune
