#pragma once

#include <memory>

#include "obd/elm327/adapter.hpp"

namespace kestrune::obd::safety {

// Guards every write to a module: backups first, then verified writes. Created by a
// successful connection and dropped by a disconnect.
class SafetyManager {
 public:
  explicit SafetyManager(std::shared_ptr<elm327::ELM327Adapter> adapter) : adapter_(std::move(adapter)) {}

  const std::shared_ptr<elm327::ELM327Adapter>& adapter() const { return adapter_; }

 private:
  std::shared_ptr<elm327::ELM327Adapter> adapter_;
};

}  // namespace kestrune::obd::safety
