#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_state.hpp"
#include "main/args.hpp"
#include "obd/error.hpp"

namespace kestrune {

// A command answers its result as JSON, or its failure: kind, message, hint and flags.
using CommandResult = std::expected<Json, obd::Failure>;
using CommandBody = std::function<boost::asio::awaitable<CommandResult>(AppState&, const Json& args)>;

// The network a command needs the adapter on, held for the whole of its run (NetworkRouter).
struct Route {
  enum class Kind : std::uint8_t {
    none,        // talks to no module (files, the adapter itself), or routes itself
    module,      // the network of the module its argument at `pointer` names
    high_speed,  // the OBD services of the engine modules: live data, readiness, the scan, the VIN
    exclusive,   // moves the adapter itself (identifying the vehicle, the user's choice of network)
  };
  Kind kind = Kind::none;
  std::string_view pointer;   // JSON pointer to the module address, for `module`
  std::string_view fallback;  // the module when the argument is left out (an optional one)

  static constexpr Route module_at(std::string_view pointer, std::string_view fallback = {}) {
    return {Kind::module, pointer, fallback};
  }
  static constexpr Route high_speed() { return {Kind::high_speed, {}, {}}; }
  static constexpr Route exclusive() { return {Kind::exclusive, {}, {}}; }
};

// A catalogue entry: the arguments it takes, checked before the body runs, the body, and the
// network it runs on.
struct Command {
  std::vector<ArgSpec> args;
  CommandBody body;
  Route route{};
};
using CommandTable = std::map<std::string, Command, std::less<>>;

// Routes command calls by exact, case-sensitive name and runs each as a coroutine on the
// worker pool; several commands can be in flight at once and answer in any order.
// A failure as the page receives it: {"kind", "message", "hint", "recoverable", "needsHardwareCheck"}.
Json failure_json(const obd::Failure& failure);

class Dispatcher {
 public:
  using Reply = std::function<void(CommandResult)>;

  Dispatcher(boost::asio::any_io_executor executor, std::shared_ptr<AppState> state);

  // Starts the command and answers true at once; `reply` is called exactly once, from a
  // worker thread, when it ends. Answers false for a name it does not know (nothing runs).
  bool dispatch(std::string_view name, Json args, Reply reply);

  std::vector<std::string> names() const;

  // Adds or replaces an entry (before any call is dispatched).
  void add(std::string name, Command command) {
    commands_.insert_or_assign(std::move(name), std::move(command));
  }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<AppState> state_;
  CommandTable commands_;
};

}  // namespace kestrune
