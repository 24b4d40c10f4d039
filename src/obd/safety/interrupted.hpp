#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "obd/safety/backup.hpp"

namespace kestrune::obd::safety {

// A write or restore that a lost link cut off part-way: the module holds some new blocks and some
// old ones. Kept in a file until the module is restored or the user lets it be, so that neither a
// reload of the interface nor a restart of the program forgets it.
struct InterruptedWrite {
  std::string id;
  std::string module_id;
  std::string operation;                         // "write" or "restore"
  std::vector<std::uint8_t> blocks_written;      // confirmed by the module
  std::vector<std::uint8_t> blocks_not_written;  // not sent, or sent without a confirmation
  std::optional<std::string> backup_path;        // the backup made before the write
  std::string at;                                // RFC 3339, UTC
  std::optional<std::string> bus;                // the network the module was written on: "HS-CAN", "MS-CAN"
  // What puts the module back: (block, hex) of every block the write touched, as they were
  // before it (for a restore: as the restore was to leave them).
  std::vector<std::pair<std::uint8_t, std::string>> restore_blocks;

  bool operator==(const InterruptedWrite&) const = default;
};

// The record as the interface reads it (without the bytes), and as the file keeps it (with them).
Json to_json(const InterruptedWrite& record, bool with_blocks);
std::expected<InterruptedWrite, std::string> interrupted_from_json(const Json& json);

// The file of records in the per-user data folder.
std::filesystem::path interrupted_writes_file();

// The records in `file` (none when it does not exist); a file that cannot be read is an error
// (IoError; SerializationError when it does not hold a list of records).
std::expected<std::vector<InterruptedWrite>, Failure> load_interrupted_writes(
    const std::filesystem::path& file);
// Adds a record, or removes the one with `id` (NotFound when there is none); the file is
// replaced whole, never half written. Calls are serialised within the process.
std::expected<void, Failure> add_interrupted_write(const std::filesystem::path& file,
                                                   InterruptedWrite record);
std::expected<void, Failure> remove_interrupted_write(const std::filesystem::path& file,
                                                      const std::string& id);

}  // namespace kestrune::obd::safety
