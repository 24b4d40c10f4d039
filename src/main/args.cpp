/*
 * Checks a command's JSON arguments against its list of specs and then reads the checked values
 * out. check_args refuses args that are neither null nor an object, then checks each spec's key
 * for presence and its value's type and range, and returns the first problem as an "invalid args
 * `key` for command `name`: …" message. The readers below do not check types themselves, so they
 * rely on check_args having passed for the same specs.
 */
#include "main/args.hpp"

#include <algorithm>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/bus.hpp"
#include "obd/safety/backup.hpp"
#include "obd/safety/block_list.hpp"
#include "util/text.hpp"

namespace kestrune {

namespace {

// How a value is named in an argument error: "integer `5`", "string \"x\"", "map".
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      // dump() yields JSON text, so a string keeps its quotes while numbers and booleans are set
      // in backticks.
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// JSON integers may be stored signed or unsigned; only the value matters.
bool is_non_negative_integer(const Json& value) {
  // A value such as −1 parses as a signed integer and fails the range test, while 5 may be stored
  // either way and passes.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// A block number as a list may hold it, or nothing when it is not one.
std::optional<std::uint8_t> block_number(const Json& value) {
  // 256 or more, a negative number or a non-integer gives nothing here. 0 is not refused at this
  // point.
  if (!is_non_negative_integer(value) || value.get<std::uint64_t>() > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value.get<std::uint64_t>());
}

std::string not_a_block(const Json& value) {
  return "invalid value: " + describe(value) + ", expected a block number from 1 to 255";
}

// The problem with one argument's value, or nothing.
std::optional<std::string> check_value(ArgType type, const Json& value) {
  switch (type) {
    case ArgType::text:
      if (!value.is_string()) return invalid_type(value, "a string");
      return std::nullopt;
    case ArgType::optional_text:
      if (!value.is_null() && !value.is_string()) return invalid_type(value, "a string or null");
      return std::nullopt;
    case ArgType::optional_number:
      if (value.is_null() || is_non_negative_integer(value)) return std::nullopt;
      // A negative integer such as −3 gets an "invalid value" message. Other non-null values, such
      // as 2.5 or "3", get an invalid type message.
      if (value.is_number_integer())
        return "invalid value: " + describe(value) + ", expected a non-negative integer";
      return invalid_type(value, "a non-negative integer or null");
    case ArgType::boolean:
      if (!value.is_boolean()) return invalid_type(value, "a boolean");
      return std::nullopt;
    case ArgType::bus:
      if (!value.is_string()) return invalid_type(value, "`HS-CAN` or `MS-CAN`");
      if (!obd::elm327::parse_bus(value.get<std::string>())) {
        return "unknown variant `" + value.get<std::string>() + "`, expected `HS-CAN` or `MS-CAN`";
      }
      return std::nullopt;
    case ArgType::block_list: {
      if (!value.is_array()) return invalid_type(value, "a list of [block number, hex text] pairs");
      std::vector<std::uint8_t> numbers;
      // Each entry must be a two-element array with a block number and hex text. For [[1,"2A
      // 0A"],[2,"zz"]], the check stops at the second entry. Only once every entry passes does
      // block_list_problem judge the whole list of numbers.
      for (const auto& block : value) {
        if (!block.is_array() || block.size() != 2) {
          return invalid_type(block, "a [block number, hex text] pair");
        }
        const auto number = block_number(block[0]);
        if (!number) return not_a_block(block[0]);
        if (!block[1].is_string() || !util::is_hex_ignoring_spaces(block[1].get<std::string>())) {
          return "invalid value: " + describe(block[1]) + ", expected hexadecimal text";
        }
        numbers.push_back(*number);
      }
      if (auto problem = obd::safety::block_list_problem(numbers)) return "invalid value: " + *problem;
      return std::nullopt;
    }
    case ArgType::block_numbers:
    case ArgType::optional_block_numbers: {
      if (!value.is_array()) return invalid_type(value, "a list of block numbers");
      // Only the optional form accepts an empty list outright. A required empty list goes on to
      // block_list_problem.
      if (type == ArgType::optional_block_numbers && value.empty()) return std::nullopt;
      std::vector<std::uint8_t> numbers;
      for (const auto& entry : value) {
        const auto number = block_number(entry);
        if (!number) return not_a_block(entry);
        numbers.push_back(*number);
      }
      if (auto problem = obd::safety::block_list_problem(numbers)) return "invalid value: " + *problem;
      return std::nullopt;
    }
    case ArgType::backup: {
      if (!value.is_object()) return invalid_type(value, "a backup object");
      // The backup is parsed in full only to find its error, and the result is discarded.
      auto backup = obd::safety::backup_from_json(value);
      if (!backup) return "invalid value: " + backup.error();
      return std::nullopt;
    }
    case ArgType::optional_module_address:
      if (value.is_null()) return std::nullopt;
      return check_value(ArgType::module_address, value);
    case ArgType::optional_pid_list: {
      if (value.is_null()) return std::nullopt;
      if (!value.is_array()) return invalid_type(value, "a list of PIDs");
      std::vector<std::string> seen;
      for (const auto& pid : value) {
        // A PID must be exactly two hex digits. Duplicates are compared in upper case, so
        // ["0c","0C"] is refused as listed twice.
        if (!pid.is_string() || pid.get<std::string>().size() != 2 || !util::is_hex(pid.get<std::string>())) {
          return "invalid value: " + describe(pid) +
                 ", expected a PID as two hexadecimal digits such as \"0C\"";
        }
        const auto upper = util::to_upper(pid.get<std::string>());
        if (std::find(seen.begin(), seen.end(), upper) != seen.end()) {
          return "invalid value: PID " + upper + " is listed twice";
        }
        seen.push_back(upper);
      }
      return std::nullopt;
    }
    case ArgType::module_address:
      if (!value.is_string()) return invalid_type(value, "a module address");
      if (!obd::elm327::is_module_address(value.get<std::string>())) {
        return "invalid value: " + describe(value) +
               ", expected a hexadecimal module address such as 726 or 7E0";
      }
      // An address can pass the format check above and still be refused here as the broadcast
      // address.
      if (obd::elm327::is_functional_address(value.get<std::string>())) {
        return "invalid value: " + describe(value) +
               " is the OBD broadcast address, which every module answers; this command goes to one "
               "module: name its own address, such as 726 or 7E0";
      }
      return std::nullopt;
  }
  // Reached only for an ArgType value the switch does not list.
  return std::nullopt;
}

// Only these types may be left out. Text, boolean, bus, block lists, required block numbers,
// backup and module address are required.
bool is_optional(ArgType type) {
  return type == ArgType::optional_text || type == ArgType::optional_number ||
         type == ArgType::optional_block_numbers || type == ArgType::optional_module_address ||
         type == ArgType::optional_pid_list;
}

}  // namespace

std::optional<std::string> check_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const Json& args) {
  const std::string name(command);
  // Null args behave as no arguments: optional specs are skipped and the first required one is
  // reported missing.
  if (!args.is_null() && !args.is_object()) {
    return "invalid args for command `" + name + "`: " + invalid_type(args, "an object of named arguments");
  }
  for (const auto& spec : specs) {
    const std::string key(spec.key);
    const std::string prefix = "invalid args `" + key + "` for command `" + name + "`: ";
    const bool present = args.is_object() && args.contains(key);
    if (!present) {
      if (is_optional(spec.type)) continue;
      return prefix + "command " + name + " missing required key " + key;
    }
    // The first failing spec ends the check. Keys that no spec names are never looked at.
    if (auto problem = check_value(spec.type, args.at(key))) return prefix + *problem;
  }
  return std::nullopt;
}

std::string text_arg(const Json& args, std::string_view key) {
  return args.at(std::string(key)).get<std::string>();
}

std::optional<std::string> optional_text_arg(const Json& args, std::string_view key) {
  const std::string k(key);
  // An absent key and an explicit null both give nothing.
  if (!args.is_object() || !args.contains(k) || args.at(k).is_null()) return std::nullopt;
  return args.at(k).get<std::string>();
}

std::optional<std::uint64_t> optional_number_arg(const Json& args, std::string_view key) {
  const std::string k(key);
  if (!args.is_object() || !args.contains(k) || args.at(k).is_null()) return std::nullopt;
  return args.at(k).get<std::uint64_t>();
}

std::vector<std::uint8_t> block_numbers_arg(const Json& args, std::string_view key) {
  std::vector<std::uint8_t> numbers;
  const std::string k(key);
  if (!args.is_object() || !args.contains(k) || args.at(k).is_null()) return numbers;
  // get<uint8_t> depends on block_number having kept each value within 0–255.
  for (const auto& number : args.at(k)) numbers.push_back(number.get<std::uint8_t>());
  return numbers;
}

std::vector<std::uint8_t> pid_list_arg(const Json& args, std::string_view key) {
  std::vector<std::uint8_t> pids;
  const std::string k(key);
  if (!args.is_object() || !args.contains(k) || args.at(k).is_null()) return pids;
  // Takes the single byte of a two-digit PID, so "0C" gives 0x0C. The dereference relies on
  // check_value having confirmed two hex digits.
  for (const auto& pid : args.at(k)) pids.push_back((*util::parse_hex(pid.get<std::string>()))[0]);
  return pids;
}

}  // namespace kestrune
