// Finding, connecting and disconnecting the adapter, and what it says of itself.
#include <algorithm>
#include <charconv>

#include "main/commands/commands.hpp"
#include "obd/elm327/ports.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;
using obd::elm327::AdapterInfo;
using obd::elm327::PortInfo;

namespace {

Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json to_json(const PortInfo& port) {
  return Json{{"port_name", port.port_name},
              {"manufacturer", optional_json(port.manufacturer)},
              {"product", optional_json(port.product)},
              {"serial_number", optional_json(port.serial_number)},
              {"kind", std::string(obd::elm327::to_string(port.kind))},
              {"label", port.label},
              {"accessible", port.accessible}};
}

Json to_json(const AdapterInfo& info) {
  return Json{{"version", info.version}, {"protocol", info.protocol}, {"voltage", volts_json(info.voltage)}};
}

asio::awaitable<CommandResult> list_ports(AppState&, const Json&) {
  auto ports = obd::elm327::list_ports();
  if (!ports) co_return std::unexpected(std::move(ports.error()));
  Json out = Json::array();
  for (const auto& port : *ports) out.push_back(to_json(port));
  co_return out;
}

asio::awaitable<CommandResult> connect_adapter(AppState& state, const Json& args) {
  // `baudRate` is accepted for the interface's sake; the sweep order is fixed.
  const auto port_arg = optional_text_arg(args, "port");
  // The system would take the name only up to a NUL: another device than the one named.
  if (port_arg && std::any_of(port_arg->begin(), port_arg->end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    co_return std::unexpected(
        obd::Failure(obd::OtherKind::InvalidArguments,
                     "Invalid port name: it contains a NUL or another control character"));
  }
  // The watch of an earlier link must not judge this one while it is made: its port may be
  // gone (a replaced adapter) and it would close the new connection as lost.
  state.link_watch->stop();
  auto connected = co_await state.adapter->connect(port_arg);
  if (!connected) co_return std::unexpected(std::move(connected.error()));

  if (auto port = co_await state.adapter->port_name()) state.link_watch->watch(std::move(*port));
  auto info = co_await state.adapter->get_adapter_info();
  if (!info) co_return std::unexpected(std::move(info.error()));
  // A new connection starts with a manager that has made no backup yet.
  (co_await state.safety->lock())->emplace(state.adapter, std::nullopt, state.write_progress);
  co_return to_json(*info);
}

asio::awaitable<CommandResult> disconnect_adapter(AppState& state, const Json&) {
  state.link_watch->stop();
  co_await state.adapter->disconnect();
  (co_await state.safety->lock())->reset();
  co_return Json(nullptr);
}

asio::awaitable<CommandResult> get_connection_status(AppState& state, const Json&) {
  auto status = co_await state.adapter->status();
  // A link found dead by an exchange is lost at once, before the watch has closed it.
  if (status == obd::elm327::ConnectionStatus::connected && state.adapter->link_lost())
    status = obd::elm327::ConnectionStatus::lost;
  co_return Json(std::string(obd::elm327::to_string(status)));
}

asio::awaitable<CommandResult> get_link_state(AppState& state, const Json&) {
  const auto link = co_await state.link_watch->state();
  co_return Json{{"status", std::string(obd::elm327::to_string(link.status))},
                 {"port", optional_json(link.port)},
                 {"bus", link.bus ? Json(std::string(obd::elm327::to_string(*link.bus))) : Json(nullptr)},
                 {"lostReason", optional_json(link.lost_reason)},
                 {"reconnects", link.reconnects}};
}

asio::awaitable<CommandResult> get_adapter_info(AppState& state, const Json&) {
  auto info = co_await state.adapter->get_adapter_info();
  if (!info) co_return std::unexpected(std::move(info.error()));
  co_return to_json(*info);
}

asio::awaitable<CommandResult> read_voltage_cmd(AppState& state, const Json&) {
  auto volts = co_await state.adapter->read_voltage();
  if (!volts) co_return std::unexpected(std::move(volts.error()));
  co_return volts_json(*volts);
}

}  // namespace

Json volts_json(float volts) {
  // The shortest text that reads back as the same float: 12.6, not 12.600000381469727.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, volts).ptr;
  double value = 0.0;
  std::from_chars(buffer, end, value);
  return Json(value);
}

void register_connection_commands(CommandTable& table) {
  table.emplace("list_ports", Command{{}, list_ports});
  table.emplace(
      "connect_adapter",
      Command{{{"port", ArgType::optional_text}, {"baudRate", ArgType::optional_number}}, connect_adapter});
  table.emplace("disconnect_adapter", Command{{}, disconnect_adapter});
  table.emplace("get_connection_status", Command{{}, get_connection_status});
  table.emplace("get_adapter_info", Command{{}, get_adapter_info});
  table.emplace("get_link_state", Command{{}, get_link_state});
  table.emplace("read_voltage_cmd", Command{{}, read_voltage_cmd});
}

}  // namespace kestrune::commands
