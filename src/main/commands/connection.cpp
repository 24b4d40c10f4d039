#include "main/commands/commands.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;

namespace {

asio::awaitable<CommandResult> get_connection_status(AppState& state, const Json&) {
  co_return Json(std::string(obd::elm327::to_string(co_await state.adapter->status())));
}

}  // namespace

void register_connection_commands(CommandTable& table) {
  table.emplace("get_connection_status", get_connection_status);
}

}  // namespace kestrune::commands
