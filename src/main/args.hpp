#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

using Json = nlohmann::ordered_json;

// The JSON a command argument accepts.
enum class ArgType {
  text,                    // a string
  optional_text,           // a string or null
  optional_number,         // a non-negative integer or null
  boolean,                 // true or false
  bus,                     // "HS-CAN" or "MS-CAN"
  block_list,              // [[block number 1-255, "hex"], ...], each block once, at least one; spaces
                           // between the digits are allowed
  block_numbers,           // [block number 1-255, ...], each block once, at least one
  optional_block_numbers,  // [block number 1-255, ...] (may be empty), each block once, or null
  backup,                  // a backup object as the backup files hold it
  module_address,          // one module's hexadecimal CAN address: "726", "7E0"; never the broadcast 7DF
  // A module address or null.
  optional_module_address,
  // ["0C", "14", ...]: service 01 PIDs as two hex digits, each once, or null.
  optional_pid_list,
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Checks a call's argument object before the command body runs. Answers the error text,
// which names the key and the command, or nothing when the arguments are acceptable.
// Optional arguments may be null or left out.
std::optional<std::string> check_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const Json& args);

// Readers for arguments that check_args has accepted.
std::string text_arg(const Json& args, std::string_view key);
std::optional<std::string> optional_text_arg(const Json& args, std::string_view key);
std::optional<std::uint64_t> optional_number_arg(const Json& args, std::string_view key);
std::vector<std::uint8_t> block_numbers_arg(const Json& args, std::string_view key);
// The PIDs of an optional_pid_list argument; empty when it was left out.
std::vector<std::uint8_t> pid_list_arg(const Json& args, std::string_view key);

}  // namespace kestrune
