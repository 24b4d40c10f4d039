#pragma once

// The plain dialogues the faster ones must agree with: the live reading with one value per
// request, and the scan with the adapter's usual wait at every address. Tests hold the engine's
// results to theirs; the bench times both kinds in one run against one simulator.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "obd/diagnostics/engine.hpp"

namespace kestrune::test {

// The twelve live values, each asked for in a request of its own.
inline boost::asio::awaitable<obd::diagnostics::LiveData> read_live_data_singly(
    obd::diagnostics::DiagnosticsEngine& engine) {
  using obd::diagnostics::LiveData;
  LiveData data;
  for (const auto& [request, field] : obd::diagnostics::kLiveFields) {
    const auto value = co_await engine.read_pid(std::string(request));
    data.*field = value ? *value : 0.0;
  }
  data.timestamp_ms = obd::diagnostics::now_ms();
  co_return data;
}

// Every known address probed with "0100" under the adapter's usual wait, and "0101" right
// after an answered probe.
inline boost::asio::awaitable<std::vector<obd::diagnostics::ECUModule>> scan_with_usual_wait(
    obd::elm327::ELM327Adapter& adapter) {
  using namespace obd::diagnostics;
  std::vector<ECUModule> modules;
  for (const auto& [address, name] : known_ford_modules()) {
    const auto listed = [&](ModuleStatus status, std::uint32_t count) {
      modules.push_back(
          {std::string(address), std::string(name), std::string(kScanProtocol), status, count, std::nullopt});
    };
    auto probe = co_await adapter.request_module(std::string(address), "0100", 1);
    if (!probe) {
      const auto kind = probe.error().kind();
      if (kind == obd::OBDError::Kind::Timeout || kind == obd::OBDError::Kind::AdapterDisconnected) continue;
      listed(kind == obd::OBDError::Kind::ModuleError ? ModuleStatus::unknown : ModuleStatus::noresponse, 0);
      continue;
    }
    auto status = co_await adapter.request_module(std::string(address), "0101", 1);
    const std::uint32_t count = status ? DiagnosticsEngine::dtc_count_from(status->messages) : 0;
    listed(count > 0 ? ModuleStatus::fault : ModuleStatus::ok, count);
  }
  co_return modules;
}

}  // namespace kestrune::test
