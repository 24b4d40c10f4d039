// Every standard value of a module: supported PIDs, any service 01 values, on-board monitor test
// results (service 06) and vehicle information (service 09), each under the engine lock.
#include <array>

#include "main/commands/commands.hpp"
#include "util/text.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;
using namespace obd::diagnostics;

namespace {

// The module used when `moduleAddress` is left out. Both `module_arg` and the route fallback in
// `register_standard_value_commands` use it, so the network the dispatcher holds matches the
// module the body queries.
constexpr std::string_view kEngineModule = "7E0";
// Indexed by the numeric value of `PidReading::status`, so these six names must stay in the same
// order as that enum's enumerators.
constexpr std::string_view kPidStatusNames[] = {"ok",  "not_supported", "not_answered",
                                                "cut", "unreadable",    "failed"};

// Wraps the single byte in a one-element array so each PID, TID, MID and UASID is spelled by the
// same routine as longer byte strings.
std::string hex(std::uint8_t byte) {
  return util::hex_compact(std::array<std::uint8_t, 1>{byte});
}

// A missing `moduleAddress` falls back to the engine module. So does a null one, if
// `optional_text_arg` answers it as empty.
std::string module_arg(const Json& args) {
  return optional_text_arg(args, "moduleAddress").value_or(std::string(kEngineModule));
}

// Tries the double, bool and string alternatives in turn. Any other alternative of the decoded
// value becomes JSON null.
Json value_json(const DecodedValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return number_json(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return Json(*flag);
  if (const auto* text = std::get_if<std::string>(&value)) return Json(*text);
  return Json(nullptr);
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// A PID the module reports as supported but with no known spec is still listed, with null name and
// unit and a value count of 0.
Json to_json(const SupportedPid& s) {
  if (s.spec == nullptr)
    return Json{{"pid", hex(s.pid)}, {"name", nullptr}, {"unit", nullptr}, {"value_count", 0}};
  return Json{{"pid", hex(s.pid)},
              {"name", std::string(s.spec->name)},
              {"unit", pid_unit(*s.spec)},
              {"value_count", s.spec->values.size()}};
}

// An empty reason becomes null. Each decoded value keeps its own name and unit, so a PID with
// several values lists them all.
Json to_json(const PidReading& r) {
  Json values = Json::array();
  for (const auto& v : r.values)
    values.push_back(Json{{"name", v.name}, {"unit", v.unit}, {"value", value_json(v.value)}});
  return Json{{"pid", hex(r.pid)},
              {"name", r.spec != nullptr ? Json(std::string(r.spec->name)) : Json(nullptr)},
              {"status", kPidStatusNames[static_cast<std::size_t>(r.status)]},
              {"reason", r.reason.empty() ? Json(nullptr) : Json(r.reason)},
              {"values", std::move(values)}};
}

// Each test keeps its TID and UASID as hex bytes. A test without a name is null rather than
// omitted.
Json to_json(const MonitorResult& m) {
  Json tests = Json::array();
  for (const auto& t : m.tests) {
    tests.push_back(Json{{"tid", hex(t.tid)},
                         {"name", optional_text(t.name)},
                         {"uasid", hex(t.uasid)},
                         {"value", number_json(t.value)},
                         {"min", number_json(t.min)},
                         {"max", number_json(t.max)},
                         {"unit", t.unit},
                         {"passed", t.passed}});
  }
  return Json{{"mid", hex(m.mid)},
              {"name", m.name},
              {"reason", m.reason.empty() ? Json(nullptr) : Json(m.reason)},
              {"tests", std::move(tests)}};
}

Json to_json(const ObdVehicleInformation& info) {
  Json supported = Json::array();
  for (const auto item : info.supported) supported.push_back(hex(item));
  // Stays null unless the vehicle reported a tracking kind. When a kind is present, the counters
  // are listed even if there are none.
  Json tracking = nullptr;
  if (info.tracking_kind) {
    Json counters = Json::array();
    for (const auto& c : info.tracking)
      counters.push_back(Json{{"key", c.key}, {"name", c.name}, {"value", c.value}});
    tracking = Json{{"kind", *info.tracking_kind}, {"counters", std::move(counters)}};
  }
  return Json{{"supported", std::move(supported)},        {"vin", optional_text(info.vin)},
              {"calibration_ids", info.calibration_ids},  {"cvns", info.cvns},
              {"ecu_name", optional_text(info.ecu_name)}, {"performance_tracking", std::move(tracking)}};
}

// The answer of one module: its address first, then the command's own keys.
Json for_module(const std::string& address, Json body) {
  // The address is put in first. A key named `module_address` in the body would then overwrite it.
  Json out{{"module_address", address}};
  for (auto& [key, value] : body.items()) out[key] = std::move(value);
  return out;
}

asio::awaitable<CommandResult> supported_pids(AppState& state, const Json& args) {
  const std::string address = module_arg(args);
  // The engine guard is taken after the address is resolved and held across the query until the
  // coroutine returns.
  auto engine = co_await state.diagnostics->lock();
  auto supported = co_await engine->supported_pids(address);
  // The engine's failure is passed through unchanged, so the caller sees its kind and hint.
  if (!supported) co_return std::unexpected(std::move(supported.error()));
  Json pids = Json::array();
  for (const auto& s : *supported) pids.push_back(to_json(s));
  co_return for_module(address, Json{{"pids", std::move(pids)}});
}

asio::awaitable<CommandResult> read_pids(AppState& state, const Json& args) {
  const std::string address = module_arg(args);
  auto engine = co_await state.diagnostics->lock();
  auto readings = co_await engine->read_pids(address, pid_list_arg(args, "pids"));
  if (!readings) co_return std::unexpected(std::move(readings.error()));
  Json pids = Json::array();
  for (const auto& r : *readings) pids.push_back(to_json(r));
  // The timestamp is taken after the readings arrive, not when the request began.
  co_return for_module(address, Json{{"pids", std::move(pids)}, {"timestamp_ms", now_ms()}});
}

asio::awaitable<CommandResult> read_monitor_tests(AppState& state, const Json& args) {
  const std::string address = module_arg(args);
  auto engine = co_await state.diagnostics->lock();
  auto monitors = co_await engine->read_monitor_tests(address);
  if (!monitors) co_return std::unexpected(std::move(monitors.error()));
  Json out = Json::array();
  for (const auto& m : *monitors) out.push_back(to_json(m));
  co_return for_module(address, Json{{"monitors", std::move(out)}});
}

asio::awaitable<CommandResult> read_vehicle_information(AppState& state, const Json& args) {
  const std::string address = module_arg(args);
  auto engine = co_await state.diagnostics->lock();
  auto info = co_await engine->read_vehicle_information(address);
  if (!info) co_return std::unexpected(std::move(info.error()));
  // Unlike the other three commands, the vehicle information keys sit at the top level beside
  // `module_address` rather than under a list key.
  co_return for_module(address, to_json(*info));
}

}  // namespace

void register_standard_value_commands(CommandTable& table) {
  const ArgSpec module{"moduleAddress", ArgType::optional_module_address};
  // All four commands share one optional module argument and one route. The dispatcher holds that
  // module's network, or the engine module's when the argument is absent.
  const auto on_module = Route::module_at("/moduleAddress", kEngineModule);
  table.emplace("supported_pids", Command{{module}, supported_pids, on_module});
  table.emplace("read_pids", Command{{module, {"pids", ArgType::optional_pid_list}}, read_pids, on_module});
  table.emplace("read_monitor_tests", Command{{module}, read_monitor_tests, on_module});
  table.emplace("read_vehicle_information", Command{{module}, read_vehicle_information, on_module});
}

}  // namespace kestrune::commands
