/*
 * Builds the command catalogue once from every registration group and runs each dispatched call as
 * its own coroutine on a fresh strand. A call checks its arguments, treats null arguments as an
 * empty object, and takes the network lease its route asks for: a module's network, high-speed, or
 * the whole adapter. Then the body runs while the lease is kept. The completion handler answers
 * the reply with the result, or turns an escaped exception into an internal failure.
 */
#include "main/dispatcher.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "main/commands/commands.hpp"

namespace kestrune {

namespace asio = boost::asio;

Json failure_json(const obd::Failure& failure) {
  return Json{{"kind", std::string(failure.kind_name())},
              {"message", failure.message()},
              {"hint", failure.hint()},
              {"recoverable", failure.recoverable()},
              {"needsHardwareCheck", failure.needs_hardware_check()}};
}

Dispatcher::Dispatcher(asio::any_io_executor executor, std::shared_ptr<AppState> state)
    : executor_(std::move(executor)), state_(std::move(state)) {
  // `emplace` never replaces, so if two groups register the same name, the earlier group's entry
  // wins.
  commands::register_connection_commands(commands_);
  commands::register_module_commands(commands_);
  commands::register_vehicle_commands(commands_);
  commands::register_diagnostics_commands(commands_);
  commands::register_standard_value_commands(commands_);
  commands::register_safety_commands(commands_);
  commands::register_driver_commands(commands_);
}

bool Dispatcher::dispatch(std::string_view name, Json args, Reply reply) {
  const auto found = commands_.find(name);
  if (found == commands_.end()) return false;

  // Copies of the state pointer, name, command and arguments make the coroutine self-contained
  // after `dispatch` returns; a later `add` does not change a call already running.
  auto run = [state = state_, name = found->first, command = found->second,
              args = std::move(args)]() -> asio::awaitable<CommandResult> {
    // Arguments are checked before any lease or lock is taken.
    if (auto problem = check_args(name, command.args, args))
      co_return std::unexpected(obd::Failure(obd::OtherKind::InvalidArguments, std::move(*problem)));
    // A named local, not a temporary: g++ 12 mishandles temporaries that live across a co_await.
    const Json arguments = args.is_null() ? Json::object() : args;
    // The network is taken before any other lock the body takes, and kept until it answers.
    NetworkRouter::Lease lease;
    std::optional<obd::elm327::CANBus> network;
    switch (command.route.kind) {
      case Route::Kind::none:
        break;
      case Route::Kind::module: {
        const auto pointer = Json::json_pointer(std::string(command.route.pointer));
        std::string module(command.route.fallback);
        // A null argument counts as absent and leaves the route's fallback module.
        if (arguments.contains(pointer) && !arguments.at(pointer).is_null())
          module = arguments.at(pointer).get<std::string>();
        network = co_await state->router->network_of(module);
        break;
      }
      case Route::Kind::high_speed:
        network = obd::elm327::CANBus::HighSpeed;
        break;
      case Route::Kind::exclusive:
        // An exclusive lease is taken directly; `network` stays empty, so the hold below is
        // skipped.
        lease = co_await state->router->hold_exclusive();
        break;
    }
    if (network) {
      auto held = co_await state->router->hold(*network);
      // A failed hold answers the call without running the body.
      if (!held) co_return std::unexpected(std::move(held.error()));
      lease = std::move(*held);
    }
    // `lease` is a local of the coroutine, so the network stays held until the body's result is
    // back.
    co_return co_await command.body(*state, arguments);
  };
  // A fresh strand per call lets several commands run at once on the worker threads.
  asio::co_spawn(
      asio::make_strand(executor_), std::move(run),
      [reply = std::move(reply), name = std::string(name)](std::exception_ptr error, CommandResult result) {
        if (!error) {
          reply(std::move(result));
          return;
        }
        // Command bodies answer errors as values; an exception here is a defect,
        // and it must not take the process down.
        std::string text = "Internal error";
        try {
          // Rethrown only to recover the message: a `std::exception` adds its `what()`, and
          // anything else leaves "Internal error" alone.
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          text += ": ";
          text += e.what();
        } catch (...) {
        }
        spdlog::error("command {} failed: {}", name, text);
        reply(std::unexpected(obd::Failure(obd::OtherKind::Internal, std::move(text))));
      });
  return true;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  // Names come out in the map's sorted order.
  for (const auto& [name, body] : commands_) out.push_back(name);
  return out;
}

}  // namespace kestrune
