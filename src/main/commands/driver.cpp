// The USB-serial driver helper: is the CH340 driver (or such a device) there, and its installer.
#include "main/commands/commands.hpp"
#include "obd/elm327/ch340_driver.hpp"
#include "util/blocking.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;
namespace ch340 = obd::elm327::ch340;

namespace {

// Both read the file system or run the system's tools: on a blocking worker, not an async one.
asio::awaitable<CommandResult> check_ch340_driver(AppState&, const Json&) {
  const auto present = co_await util::run_blocking([] { return ch340::check_driver(); });
  if (!present) co_return std::unexpected(obd::Failure(obd::OBDError::Kind::IoError, present.error()));
  co_return Json(*present);
}

asio::awaitable<CommandResult> install_ch340_driver(AppState&, const Json&) {
  const auto started = co_await util::run_blocking([] { return ch340::install_driver(); });
  if (!started) co_return std::unexpected(obd::Failure(obd::OtherKind::NotAvailable, started.error()));
  co_return Json(nullptr);
}

}  // namespace

void register_driver_commands(CommandTable& table) {
  table.emplace("check_ch340_driver", Command{{}, check_ch340_driver});
  table.emplace("install_ch340_driver", Command{{}, install_ch340_driver});
}

}  // namespace kestrune::commands
