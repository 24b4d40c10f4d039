#pragma once

// The plain dialogues the faster ones must agree with: the live reading with one value per
// request. Tests hold the engine's results to theirs; the bench times both kinds in one run
// against one simulator.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "obd/diagnostics/engine.hpp"

namespace kestrune::test {

// The twelve live values, each asked for in a request of its own.
inline boost::asio::awaitable<obd::diagnostics::LiveData> read_live_data_singly(
    obd::diagnostics::DiagnosticsEngine& engine) {
  using obd::diagnostics::LiveData;
  static constexpr std::array<std::pair<std::string_view, double LiveData::*>, 12> kFields{{
      {"010C", &LiveData::rpm},
      {"010D", &LiveData::speed},
      {"0105", &LiveData::coolant_temp},
      {"010F", &LiveData::intake_temp},
      {"0111", &LiveData::throttle_position},
      {"0104", &LiveData::engine_load},
      {"010E", &LiveData::timing_advance},
      {"0110", &LiveData::maf_rate},
      {"0106", &LiveData::fuel_trim_short_1},
      {"0107", &LiveData::fuel_trim_long_1},
      {"0142", &LiveData::battery_voltage},
      {"010B", &LiveData::intake_pressure},
  }};
  LiveData data;
  for (const auto& [request, field] : kFields) {
    const auto value = co_await engine.read_pid(std::string(request));
    data.*field = value ? *value : 0.0;
  }
  data.timestamp_ms = obd::diagnostics::now_ms();
  co_return data;
}

}  // namespace kestrune::test
