// Bridge messages: the JSON parse of a call's arguments, and the argument check of every
// command in the dispatcher's table against them.
#include "fuzz_support.hpp"
#include "main/args.hpp"
#include "main/commands/commands.hpp"
#include "obd/elm327/bus.hpp"
#include "obd/safety/backup.hpp"
#include "util/json_limits.hpp"

using namespace kestrune;
using fuzz::require;

namespace {

// The table the dispatcher builds, without the dispatcher (its bodies never run here).
const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    commands::register_connection_commands(t);
    commands::register_module_commands(t);
    commands::register_vehicle_commands(t);
    commands::register_diagnostics_commands(t);
    commands::register_standard_value_commands(t);
    commands::register_safety_commands(t);
    return t;
  }();
  return table;
}

// After check_args accepts, every argument reads as its type says; a reader that throws is
// a crash the command body would meet.
void read_accepted(const ArgSpec& spec, const Json& args) {
  const std::string key(spec.key);
  const bool present = args.is_object() && args.contains(key);
  switch (spec.type) {
    case ArgType::text:
    case ArgType::module_address:
      (void)text_arg(args, spec.key);
      break;
    case ArgType::optional_text:
      require(optional_text_arg(args, spec.key).has_value() == (present && !args.at(key).is_null()));
      break;
    case ArgType::optional_number:
      require(optional_number_arg(args, spec.key).has_value() == (present && !args.at(key).is_null()));
      break;
    case ArgType::boolean:
      (void)args.at(key).get<bool>();
      break;
    case ArgType::bus:
      require(obd::elm327::parse_bus(text_arg(args, spec.key)).has_value());
      break;
    case ArgType::block_list:
      for (const auto& block : args.at(key)) {
        require(block.at(0).get<std::uint64_t>() <= 255);
        (void)block.at(1).get<std::string>();
      }
      break;
    case ArgType::block_numbers:
    case ArgType::optional_block_numbers: {
      // Every number fits a byte (the check refused larger ones); a required list is never empty.
      const auto numbers = block_numbers_arg(args, spec.key);
      require(spec.type == ArgType::optional_block_numbers || !numbers.empty());
      if (present && args.at(key).is_array()) require(numbers.size() == args.at(key).size());
      break;
    }
    case ArgType::backup:
      require(obd::safety::backup_from_json(args.at(key)).has_value());
      break;
    case ArgType::optional_module_address:
      require(optional_text_arg(args, spec.key).has_value() == (present && !args.at(key).is_null()));
      break;
    case ArgType::optional_pid_list: {
      const auto pids = pid_list_arg(args, spec.key);
      if (present && args.at(key).is_array()) require(pids.size() == args.at(key).size());
      break;
    }
  }
}

void check_every_command(const Json& args) {
  for (const auto& [name, command] : command_table()) {
    if (const auto problem = check_args(name, command.args, args)) {
      require(problem->find("`" + name + "`") != std::string::npos);
      continue;
    }
    for (const auto& spec : command.args) read_accepted(spec, args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the bridge and the backup reader take outside text: nesting is bounded before parsing.
  auto read = util::parse_json<Json>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  const Json parsed = std::move(*read);
  // What the parser accepts it writes back as text that reads as the same value.
  const Json again = Json::parse(parsed.dump(), nullptr, false);
  require(!again.is_discarded() && again == parsed);

  check_every_command(parsed);
  // A whole bridge message carries the arguments under "args".
  if (parsed.is_object() && parsed.contains("args")) check_every_command(parsed.at("args"));
  return 0;
}
