#pragma once

#include <memory>

#include "obd/elm327/adapter.hpp"

namespace kestrune::obd::diagnostics {

// Runs the OBD-II and manufacturer diagnostic services over the shared adapter.
class DiagnosticsEngine {
 public:
  explicit DiagnosticsEngine(std::shared_ptr<elm327::ELM327Adapter> adapter) : adapter_(std::move(adapter)) {}

  const std::shared_ptr<elm327::ELM327Adapter>& adapter() const { return adapter_; }
  // When on, every diagnostic query answers sample data. Nothing in the application sets it.
  bool demo_mode() const { return demo_mode_; }

 private:
  std::shared_ptr<elm327::ELM327Adapter> adapter_;
  bool demo_mode_ = false;
};

}  // namespace kestrune::obd::diagnostics
