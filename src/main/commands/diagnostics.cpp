// Live data, trouble codes, the freeze frame and readiness: each under the engine lock.
#include <cmath>

#include "main/commands/commands.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;
using namespace obd::diagnostics;

namespace {

// Indexed by the DTCStatus value cast to size_t, so these names have to stay in the enum's
// declaration order: stored, pending, permanent.
constexpr std::string_view kStatusNames[] = {"stored", "pending", "permanent"};
// Indexed the same way by a readiness monitor's status, so the order has to match that enum's
// declaration order.
constexpr std::string_view kReadinessNames[] = {"complete", "incomplete", "not_applicable", "not_supported"};

// Each reading goes through number_json, so a NaN or infinite value is written as null;
// timestamp_ms is written as it stands.
Json to_json(const LiveData& d) {
  return Json{{"rpm", number_json(d.rpm)},
              {"speed", number_json(d.speed)},
              {"coolant_temp", number_json(d.coolant_temp)},
              {"intake_temp", number_json(d.intake_temp)},
              {"throttle_position", number_json(d.throttle_position)},
              {"engine_load", number_json(d.engine_load)},
              {"timing_advance", number_json(d.timing_advance)},
              {"maf_rate", number_json(d.maf_rate)},
              {"fuel_trim_short_1", number_json(d.fuel_trim_short_1)},
              {"fuel_trim_long_1", number_json(d.fuel_trim_long_1)},
              {"battery_voltage", number_json(d.battery_voltage)},
              {"intake_pressure", number_json(d.intake_pressure)},
              {"timestamp_ms", d.timestamp_ms}};
}

// Each code carries its status name and a null description when none is known; the module's
// address and name wrap the list.
Json to_json(const DTCResult& r) {
  Json codes = Json::array();
  for (const auto& dtc : r.dtcs) {
    codes.push_back(Json{{"code", dtc.code},
                         {"status", kStatusNames[static_cast<std::size_t>(dtc.status)]},
                         {"description", dtc.description ? Json(*dtc.description) : Json(nullptr)}});
  }
  return Json{
      {"module_address", r.module_address}, {"module_name", r.module_name}, {"dtcs", std::move(codes)}};
}

// A missing reading and a non-finite one both become null: nullopt gives null, 850.0 gives 850.0.
Json optional_number(const std::optional<double>& value) {
  return value ? number_json(*value) : Json(nullptr);
}

// Any freeze-frame reading may be absent and is then null; dtc_code is always written as text.
Json to_json(const FreezeFrameData& f) {
  return Json{{"dtc_code", f.dtc_code},
              {"rpm", optional_number(f.rpm)},
              {"speed", optional_number(f.speed)},
              {"coolant_temp", optional_number(f.coolant_temp)},
              {"engine_load", optional_number(f.engine_load)},
              {"fuel_trim_short", optional_number(f.fuel_trim_short)},
              {"fuel_trim_long", optional_number(f.fuel_trim_long)},
              {"intake_pressure", optional_number(f.intake_pressure)},
              {"timing_advance", optional_number(f.timing_advance)},
              {"intake_temp", optional_number(f.intake_temp)},
              {"maf_rate", optional_number(f.maf_rate)},
              {"throttle_position", optional_number(f.throttle_position)}};
}

// Used for both the continuous and the non-continuous monitor lists, so both come out in the same
// shape.
Json to_json(const std::vector<ReadinessMonitor>& monitors) {
  Json out = Json::array();
  for (const auto& m : monitors) {
    out.push_back(Json{{"name", m.name},
                       {"key", m.key},
                       {"status", kReadinessNames[static_cast<std::size_t>(m.status)]},
                       {"description", m.description}});
  }
  return out;
}

Json to_json(const IMReadinessData& r) {
  return Json{{"mil_on", r.mil_on},
              {"dtc_count", r.dtc_count},
              {"continuous_monitors", to_json(r.continuous_monitors)},
              {"non_continuous_monitors", to_json(r.non_continuous_monitors)},
              {"timestamp_ms", r.timestamp_ms}};
}

// The engine lock is held across the whole read, so no other diagnostics command runs its
// exchanges between this one's; the read has no error path here.
asio::awaitable<CommandResult> read_live_data(AppState& state, const Json&) {
  auto engine = co_await state.diagnostics->lock();
  co_return to_json(co_await engine->read_live_data());
}

// The stored, pending and permanent reads share this body; moduleAddress has already passed the
// module_address check before it runs.
asio::awaitable<CommandResult> read_codes(AppState& state, const Json& args, DTCStatus status) {
  auto engine = co_await state.diagnostics->lock();
  auto result = co_await engine->read_dtcs(text_arg(args, "moduleAddress"), status);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return to_json(*result);
}

// This is not a coroutine itself. It hands back the awaitable of read_codes with its status fixed.
asio::awaitable<CommandResult> read_dtcs(AppState& state, const Json& args) {
  return read_codes(state, args, DTCStatus::stored);
}
asio::awaitable<CommandResult> read_pending_dtcs(AppState& state, const Json& args) {
  return read_codes(state, args, DTCStatus::pending);
}
asio::awaitable<CommandResult> read_permanent_dtcs(AppState& state, const Json& args) {
  return read_codes(state, args, DTCStatus::permanent);
}

// The engine gets the address and the token together and decides whether the clear goes ahead; its
// answer is returned as JSON.
asio::awaitable<CommandResult> clear_dtcs(AppState& state, const Json& args) {
  auto engine = co_await state.diagnostics->lock();
  const std::string token = text_arg(args, "confirmationToken");
  auto cleared = co_await engine->clear_dtcs(text_arg(args, "moduleAddress"), token);
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  co_return Json(*cleared);
}

// dtcCode is only checked as text, and it is passed to the engine unchanged.
asio::awaitable<CommandResult> read_freeze_frame(AppState& state, const Json& args) {
  auto engine = co_await state.diagnostics->lock();
  co_return to_json(co_await engine->read_freeze_frame(text_arg(args, "dtcCode")));
}

asio::awaitable<CommandResult> read_im_readiness(AppState& state, const Json&) {
  auto engine = co_await state.diagnostics->lock();
  co_return to_json(co_await engine->read_im_readiness());
}

}  // namespace

// For example, 12.5 stays 12.5, while 0.0/0.0 or an infinity becomes null.
Json number_json(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// Commands that take a module are routed by the address at the JSON pointer /moduleAddress. The
// rest are routed with Route::high_speed().
void register_diagnostics_commands(CommandTable& table) {
  const std::vector<ArgSpec> module = {{"moduleAddress", ArgType::module_address}};
  const auto on_module = Route::module_at("/moduleAddress");
  table.emplace("read_live_data", Command{{}, read_live_data, Route::high_speed()});
  table.emplace("read_dtcs", Command{module, read_dtcs, on_module});
  table.emplace("read_pending_dtcs", Command{module, read_pending_dtcs, on_module});
  table.emplace("read_permanent_dtcs", Command{module, read_permanent_dtcs, on_module});
  // clear_dtcs repeats the moduleAddress spec in place of the module vector, because it adds the
  // text confirmationToken.
  table.emplace("clear_dtcs",
                Command{{{"moduleAddress", ArgType::module_address}, {"confirmationToken", ArgType::text}},
                        clear_dtcs,
                        on_module});
  table.emplace("read_freeze_frame",
                Command{{{"dtcCode", ArgType::text}}, read_freeze_frame, Route::high_speed()});
  table.emplace("read_im_readiness", Command{{}, read_im_readiness, Route::high_speed()});
}

}  // namespace kestrune::commands
