#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "obd/asbuilt/module_data.hpp"
#include "obd/error.hpp"

// Backup files: what they hold, where they live, and how they are written, listed, read and
// deleted. Every function here does file-system work and blocks; callers in coroutines run
// them on the blocking workers.
namespace kestrune::obd::safety {

using Json = nlohmann::ordered_json;

// Recorded with each backup; every value may be absent (null in the file).
struct BackupMetadata {
  std::optional<std::string> vin;
  std::optional<std::string> adapter_info;  // version + " - " + protocol
  std::optional<std::string> user_notes;

  bool operator==(const BackupMetadata&) const = default;
};

// The content of one backup file.
struct BackupData {
  std::string timestamp;  // UTC, RFC 3339, e.g. 2025-01-31T14:05:09.123456Z
  std::string module_id;  // as the caller gave it, e.g. "726"
  asbuilt::ModuleData data;
  BackupMetadata metadata;

  bool operator==(const BackupData&) const = default;
};

Json to_json(const asbuilt::ModuleData& data);
Json to_json(const BackupData& backup);
// Reads a backup as written by `to_json`. Refuses wrong types, block numbers outside 0-255,
// block data that is not hexadecimal, a module identifier that is not a module address
// (it becomes part of a file name and the address written to) and data of another module.
std::expected<BackupData, std::string> backup_from_json(const Json& json);

// RFC 3339 in UTC with a trailing "Z" and as many fractional digits as the value needs (none,
// 3, 6 or 9).
std::string format_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> time);

// The backup folder: the per-user data folder + "backups". Not created here.
std::filesystem::path default_backup_dir();

// The refusal for a module identifier that is not a hexadecimal module address.
std::optional<OBDError> check_module_id(std::string_view module_id);

// Writes the backup into `folder` (created with its parents) as module_YYYYmmdd_HHMMSS.json,
// pretty-printed. The file appears whole or not at all, and never replaces another backup:
// when the name is taken, the next free second is used in the name.
Result<std::filesystem::path> write_backup_file(const std::filesystem::path& folder,
                                                const BackupData& backup);

// The backup files in `folder`, as sorted full paths: entries whose extension is exactly
// ".json", and with `module_id` only those named module_id + "_...". A folder that cannot be
// examined gives an empty list. With `skip_unreadable`, entries that fail to read are left
// out instead of failing the listing.
std::expected<std::vector<std::string>, std::error_code> list_backup_files(
    const std::filesystem::path& folder, const std::optional<std::string>& module_id, bool skip_unreadable);

// The refusal of a backup file name with a NUL or another control character, or nothing.
std::optional<std::string> check_backup_name(std::string_view name);

// The file `name` inside `folder` (an absolute name stands for itself), or nothing when the
// name is refused by check_backup_name, no regular file is there or its real path is not inside
// the folder.
std::optional<std::filesystem::path> find_backup_file(const std::filesystem::path& folder,
                                                      std::string_view name);

// The text of a refused or missing backup file name.
std::string backup_not_found(std::string_view name);

// Delete and read refuse a name that check_backup_name refuses, with its text (InvalidArguments);
// a missing file is NotFound, a file that cannot be removed or read IoError, one that does not
// hold a backup SerializationError.
std::expected<void, Failure> delete_backup_file(const std::filesystem::path& folder, std::string_view name);
// Writes `text` to a new file at `path` and makes sure it is on the disk.
std::error_code write_synced(const std::filesystem::path& path, const std::string& text);
// Makes a rename inside `folder` durable.
void sync_folder(const std::filesystem::path& folder);

// Refuses text nested deeper than util::kMaxJsonDepth before building anything.
std::expected<BackupData, Failure> read_backup_file(const std::filesystem::path& folder,
                                                    std::string_view name);

}  // namespace kestrune::obd::safety
