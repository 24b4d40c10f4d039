// Networks, raw module requests, data identifiers, As-Built blocks and the VIN.
#include "main/commands/commands.hpp"
#include "obd/asbuilt/as_built.hpp"
#include "obd/safety/backup.hpp"
#include "obd/uds/services.hpp"
#include "obd/vehicle/identification.hpp"
#include "util/text.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;
using obd::asbuilt::ModuleData;
using obd::elm327::ResponseLines;

namespace {

constexpr unsigned kCommandAttempts = 3;
constexpr std::string_view kRawReadsOnly =
    "Send reads only; the message names the command that makes this change.";

CommandResult lines_result(obd::Result<ResponseLines> lines) {
  if (!lines) return std::unexpected(std::move(lines.error()));
  return Json(*lines);
}

asio::awaitable<CommandResult> switch_bus(AppState& state, const Json& args) {
  const auto bus = obd::elm327::parse_bus(text_arg(args, "bus"));
  // The user's own choice, made with the adapter to itself: never between the steps of a
  // backup, write or restore, which hold their module's network from start to end.
  auto switched = co_await state.adapter->switch_bus(*bus);
  if (!switched) co_return std::unexpected(std::move(switched.error()));
  co_return Json(nullptr);
}

// A raw request that changes the module would go round the backup, the battery check, the
// session and the read-back: such services are refused, with the command that does the work.
std::optional<std::string> changing_service(const std::string& request) {
  std::string compact = request;
  std::erase(compact, ' ');
  const auto sid = util::parse_hex(compact.substr(0, 2));
  if (!sid || sid->size() != 1) return std::nullopt;  // the adapter's own check refuses it
  const std::string code = util::to_upper(compact.substr(0, 2));
  switch ((*sid)[0]) {
    case 0x2E:
    case 0x3D:
      return "Service " + code +
             " writes to the module: send_can_frame sends reads only. Use write_module, which backs the "
             "blocks up, checks the battery and reads them back.";
    case 0x04:
    case 0x14:
      return "Service " + code +
             " clears the module's trouble codes: send_can_frame sends reads only. Use clear_dtcs.";
    case 0x11:
    case 0x27:
    case 0x28:
    case 0x2F:
    case 0x31:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x85:
      return "Service " + code +
             " changes the module's state (reset, security access, control, routines, download): "
             "send_can_frame sends reads only.";
    default:
      return std::nullopt;
  }
}

asio::awaitable<CommandResult> send_can_frame(AppState& state, const Json& args) {
  if (auto refused = changing_service(text_arg(args, "data")))
    co_return std::unexpected(
        obd::Failure(obd::OBDError::Kind::ReadOnlyMode, std::move(*refused), std::string(kRawReadsOnly)));
  co_return lines_result(co_await state.adapter->send_can_frame(text_arg(args, "moduleId"),
                                                                text_arg(args, "data"), kCommandAttempts));
}

asio::awaitable<CommandResult> read_did(AppState& state, const Json& args) {
  co_return lines_result(
      co_await obd::asbuilt::read_did(*state.adapter, text_arg(args, "moduleId"), text_arg(args, "did")));
}

// A write goes through write_module, which keeps the whole safety procedure; this says how.
asio::awaitable<CommandResult> write_did(AppState&, const Json& args) {
  const std::string did = util::to_upper(text_arg(args, "did"));
  std::string how =
      "Use write_module, which backs the blocks up, checks the battery, opens the session and "
      "reads them back";
  if (const auto block = obd::uds::as_built_block(did)) {
    how += ": {\"moduleId\": \"" + text_arg(args, "moduleId") + "\", \"blocks\": [[" +
           std::to_string(*block) + ", \"<hex>\"]], \"autoBackup\": true}";
  }
  co_return std::unexpected(obd::Failure(obd::OBDError::Kind::ReadOnlyMode,
                                         "write_did does not write to a module on its own. " + how + ".",
                                         std::string(kRawReadsOnly)));
}

asio::awaitable<CommandResult> read_module(AppState& state, const Json& args) {
  auto data = co_await obd::asbuilt::read_module(*state.adapter, text_arg(args, "moduleId"));
  if (!data) co_return std::unexpected(std::move(data.error()));
  co_return obd::safety::to_json(*data);
}

asio::awaitable<CommandResult> read_blocks(AppState& state, const Json& args) {
  auto data = co_await obd::asbuilt::read_blocks(*state.adapter, text_arg(args, "moduleId"),
                                                 block_numbers_arg(args, "blocks"));
  if (!data) co_return std::unexpected(std::move(data.error()));
  co_return obd::safety::to_json(*data);
}

asio::awaitable<CommandResult> read_vin(AppState& state, const Json&) {
  // The VIN answers on HS-CAN, and the read may try other protocols: the network selected before
  // is selected again afterwards, so that nothing after it goes out on the wrong one.
  const auto network = co_await state.adapter->current_bus();
  if (network == obd::elm327::CANBus::MidSpeed) {
    auto moved = co_await state.adapter->switch_bus(obd::elm327::CANBus::HighSpeed);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
  }
  auto vin = co_await obd::vehicle::read_vin(*state.adapter);
  co_await state.adapter->set_current_bus(std::nullopt);
  if (network) {
    auto back = co_await state.adapter->switch_bus(*network);
    if (!back && vin) co_return std::unexpected(std::move(back.error()));
  }
  if (!vin) co_return std::unexpected(std::move(vin.error()));
  co_await note_vin(state, *vin);
  co_return Json(*vin);
}

}  // namespace

void register_module_commands(CommandTable& table) {
  const auto on_module = Route::module_at("/moduleId");
  table.emplace("switch_bus", Command{{{"bus", ArgType::bus}}, switch_bus, Route::exclusive()});
  table.emplace(
      "send_can_frame",
      Command{{{"moduleId", ArgType::module_address}, {"data", ArgType::text}}, send_can_frame, on_module});
  table.emplace(
      "read_did",
      Command{{{"moduleId", ArgType::module_address}, {"did", ArgType::text}}, read_did, on_module});
  // Refuses before any exchange: no network needed.
  table.emplace(
      "write_did",
      Command{{{"moduleId", ArgType::module_address}, {"did", ArgType::text}, {"data", ArgType::text}},
              write_did});
  table.emplace("read_module", Command{{{"moduleId", ArgType::module_address}}, read_module, on_module});
  table.emplace("read_blocks",
                Command{{{"moduleId", ArgType::module_address}, {"blocks", ArgType::block_numbers}},
                        read_blocks,
                        on_module});
  // The VIN read may try other protocols when the usual one stays silent: it has the adapter alone.
  table.emplace("read_vin", Command{{}, read_vin, Route::exclusive()});
}

}  // namespace kestrune::commands
