/*
 * Writes, lists, reads and deletes backup files of As-Built module data in one folder. A write
 * checks the module id and timestamp, then serialises the backup to pretty JSON. It syncs that
 * into a hidden part file and moves it to module_YYYYmmdd_HHMMSS.json without replacing anything,
 * trying later seconds when the name is taken, then syncs the folder. Reads and deletes first
 * refuse names with control characters, then resolve the name to a real path inside the folder. A
 * read then caps the size, parses and validates through backup_from_json. The only shared state is
 * a process-wide counter that keeps part-file names apart.
 */
#include "obd/safety/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "obd/elm327/adapter.hpp"
#include "util/data_dir.hpp"
#include "util/json_limits.hpp"
#include "util/text.hpp"

namespace kestrune::obd::safety {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// More backups of one module than this within one second would need a name this far ahead.
constexpr int kMaxNameSteps = 3600;
// A backup holds at most twenty short blocks; anything this large is not one of ours.
constexpr std::uintmax_t kMaxBackupFileBytes = 16 * 1024 * 1024;

// An absent value is written as null, and optional_text_at reads null back as absent, so a round
// trip keeps it absent.
Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Reads errno, so it must run before any call that could change it; write_synced captures the
// error before close for this reason.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The seconds since the epoch of an RFC 3339 UTC time ("2025-01-31T14:05:09.123Z").
std::optional<std::time_t> parse_timestamp_seconds(const std::string& timestamp) {
  std::tm tm{};
  char separator = 0;
  int consumed = 0;
  // For "2025-01-31T14:05:09.123Z" seven fields are read and %n stores 19, the offset just after
  // the seconds. The fraction and zone are left unread. "2025-1-31T14:05:09" stops at 18 and is
  // refused, as is a space in place of the T.
  if (std::sscanf(timestamp.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &separator, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 7 ||
      consumed != 19 || (separator != 'T' && separator != 't')) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0; timegm reads the fields as UTC, where mktime
  // would use local time.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return ::timegm(&tm);
}

// 2025-01-31 14:05:09 UTC gives "726_20250131_140509". The fields have fixed width, so within one
// module, name order is time order.
std::string file_stem(const std::string& module_id, std::time_t seconds) {
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
  return module_id + "_" + text;
}

// Moves `from` to `to` unless `to` exists. Answers false when it does.
std::expected<bool, std::error_code> move_if_free(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE checks and moves in one step, so two writers can never both claim one name.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL, ENOSYS and ENOTSUP mean the flag is not supported; any other error, such as a full
  // disk or no permission, fails the move.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(last_error());
  // A file system without the no-replace rename: a hard link fails the same way on a taken name.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(last_error());
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

// Writes `text` to a new file at `path` and makes sure it is on the disk.
std::error_code write_synced(const fs::path& path, const std::string& text) {
  // O_EXCL makes the open fail if the path exists, so an existing file is never written into.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  std::size_t written = 0;
  while (written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is turned into io_error rather than retried, so the loop cannot spin
    // forever.
    if (n <= 0) {
      const auto error = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  // The content reaches the disk before write_backup_file renames the file, so after a crash the
  // final name never shows a short file.
  if (::fsync(fd) != 0) {
    const auto error = last_error();
    ::close(fd);
    return error;
  }
  // close can report a write error the kernel deferred, so its result counts too.
  if (::close(fd) != 0) return last_error();
  return {};
}

// Best effort: by now the file content is already synced, and failing to open or sync the folder
// only leaves the new name less durable.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Json to_json(const asbuilt::ModuleData& data) {
  Json blocks = Json::array();
  for (const auto& block : data.blocks)
    blocks.push_back(Json{{"block_number", block.block_number}, {"data", block.data}});
  return Json{{"module_id", data.module_id}, {"blocks", std::move(blocks)}};
}

// ordered_json keeps the members in the order given here: timestamp, module_id, data, metadata.
Json to_json(const BackupData& backup) {
  return Json{{"timestamp", backup.timestamp},
              {"module_id", backup.module_id},
              {"data", to_json(backup.data)},
              {"metadata",
               {{"vin", optional_json(backup.metadata.vin)},
                {"adapter_info", optional_json(backup.metadata.adapter_info)},
                {"user_notes", optional_json(backup.metadata.user_notes)}}}};
}

std::expected<BackupData, std::string> backup_from_json(const Json& json) {
  using Failure = std::unexpected<std::string>;
  // A missing key and a value of the wrong type get different messages, so the reader learns which
  // field is wrong.
  const auto text_at = [](const Json& object, const char* key) -> std::expected<std::string, std::string> {
    if (!object.contains(key)) return std::unexpected(std::string("missing \"") + key + "\"");
    if (!object.at(key).is_string()) return std::unexpected(std::string("\"") + key + "\" is not a string");
    return object.at(key).get<std::string>();
  };
  const auto optional_text_at =
      [](const Json& object, const char* key) -> std::expected<std::optional<std::string>, std::string> {
    if (!object.contains(key) || object.at(key).is_null()) return std::optional<std::string>{};
    if (!object.at(key).is_string())
      return std::unexpected(std::string("\"") + key + "\" is not a string or null");
    return object.at(key).get<std::string>();
  };

  if (!json.is_object()) return Failure("a backup is an object");
  BackupData backup;
  auto timestamp = text_at(json, "timestamp");
  if (!timestamp) return Failure(timestamp.error());
  backup.timestamp = std::move(*timestamp);
  auto module_id = text_at(json, "module_id");
  if (!module_id) return Failure(module_id.error());
  // Checked before anything else uses it, since this id becomes part of a file name and names the
  // module written to.
  if (auto refused = check_module_id(*module_id)) return Failure(refused->message());
  backup.module_id = std::move(*module_id);

  if (!json.contains("data") || !json.at("data").is_object()) return Failure("\"data\" is not an object");
  const Json& data = json.at("data");
  auto data_module = text_at(data, "module_id");
  if (!data_module) return Failure("data: " + data_module.error());
  // The outer id names the file and the module written to; data of another module must never
  // be restored there. Addresses are hexadecimal, so "7e0" and "7E0" are one module.
  if (util::to_upper(*data_module) != util::to_upper(backup.module_id)) {
    return Failure("module_id \"" + backup.module_id + "\" does not match the module_id \"" +
                   util::utf8_lossy(*data_module) + "\" of its data");
  }
  backup.data.module_id = std::move(*data_module);
  if (!data.contains("blocks") || !data.at("blocks").is_array()) return Failure("\"blocks\" is not a list");
  for (const auto& block : data.at("blocks")) {
    if (!block.is_object()) return Failure("a block is not an object");
    // A missing block_number becomes null here and fails the integer test below with the same
    // message.
    const auto number = block.contains("block_number") ? block.at("block_number") : Json();
    // The range is checked before narrowing to uint8_t, so 256 is refused instead of wrapping to
    // 0.
    if (!number.is_number_integer() || number.get<std::int64_t>() < 0 || number.get<std::int64_t>() > 255)
      return Failure("\"block_number\" is not an integer from 0 to 255");
    auto bytes = text_at(block, "data");
    if (!bytes) return Failure("block " + number.dump() + ": " + bytes.error());
    if (!util::is_hex_ignoring_spaces(*bytes))
      return Failure("block " + number.dump() + ": data is not hexadecimal");
    backup.data.blocks.push_back({static_cast<std::uint8_t>(number.get<int>()), std::move(*bytes)});
  }

  // A missing or null metadata leaves all three fields absent.
  const Json metadata = json.contains("metadata") ? json.at("metadata") : Json::object();
  if (!metadata.is_object() && !metadata.is_null()) return Failure("\"metadata\" is not an object");
  if (metadata.is_object()) {
    // Each pair holds a key and a pointer into backup.metadata, so one loop fills all three
    // fields.
    for (auto [key, field] :
         {std::pair{"vin", &backup.metadata.vin}, std::pair{"adapter_info", &backup.metadata.adapter_info},
          std::pair{"user_notes", &backup.metadata.user_notes}}) {
      auto value = optional_text_at(metadata, key);
      if (!value) return Failure("metadata: " + value.error());
      *field = std::move(*value);
    }
  }
  return backup;
}

std::string format_timestamp(sys_time<nanoseconds> time) {
  // floor rounds down even before 1970, so the fraction is never negative.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto fraction = (time - seconds).count();
  const std::time_t t = seconds.time_since_epoch().count();
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // 123000000 ns gives ".123", 123456000 gives ".123456", 123456789 gives ".123456789", and a
  // whole second gives no fraction at all.
  if (fraction % 1'000'000'000 != 0) {
    if (fraction % 1'000'000 == 0) {
      size += std::snprintf(text + size, sizeof text - size, ".%03lld",
                            static_cast<long long>(fraction / 1'000'000));
    } else if (fraction % 1'000 == 0) {
      size +=
          std::snprintf(text + size, sizeof text - size, ".%06lld", static_cast<long long>(fraction / 1'000));
    } else {
      size += std::snprintf(text + size, sizeof text - size, ".%09lld", static_cast<long long>(fraction));
    }
  }
  return std::string(text, size) + "Z";
}

fs::path default_backup_dir() {
  return util::data_dir() / "backups";
}

std::optional<OBDError> check_module_id(std::string_view module_id) {
  if (elm327::is_module_address(module_id)) return std::nullopt;
  return OBDError(OBDError::Kind::ProtocolError,
                  {"invalid module address \"" + util::utf8_lossy(module_id) +
                   "\": use the module's hexadecimal CAN address, for example 726 or 7E0"},
                  "Check the module address: it must be hexadecimal.");
}

// The module id and timestamp are checked before anything touches the disk, so a refused backup
// leaves no file behind.
Result<fs::path> write_backup_file(const fs::path& folder, const BackupData& backup) {
  if (auto refused = check_module_id(backup.module_id)) return std::unexpected(std::move(*refused));
  const auto seconds = parse_timestamp_seconds(backup.timestamp);
  // Only the whole seconds are used, for the file name; a fraction in the timestamp does not
  // affect it.
  if (!seconds)
    return std::unexpected(OBDError::serialization_error("timestamp is not RFC 3339: " + backup.timestamp));

  std::string text;
  text.reserve(128);
  // nlohmann's dump throws on a string that is not valid UTF-8, such as a note with a stray byte;
  // this becomes a SerializationError.
  try {
    text = to_json(backup).dump(2);
  } catch (const Json::exception& e) {
    return std::unexpected(OBDError::serialization_error(e.what()));
  }

  std::error_code ec;
  // No error when the folder already exists.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(OBDError::io_error(ec));

  // A hidden name without the .json extension: never listed, even if a crash leaves it behind.
  static std::atomic<unsigned> counter{0};
  // The process id keeps processes apart and the counter keeps calls within one process apart, so
  // O_EXCL in write_synced never meets another writer's part file. The extension ".part-..." is
  // not ".json", so list_backup_files skips it.
  const fs::path partial = folder / ("." + file_stem(backup.module_id, *seconds) + ".json.part-" +
                                     std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  if (const auto error = write_synced(partial, text)) {
    ::unlink(partial.c_str());
    return std::unexpected(OBDError::io_error(error));
  }
  for (int step = 0; step < kMaxNameSteps; ++step) {
    // Step n tries the stem n seconds later: if 726_20250131_140509.json is taken, the next name
    // tried is 726_20250131_140510.json.
    const fs::path target = folder / (file_stem(backup.module_id, *seconds + step) + ".json");
    const auto moved = move_if_free(partial, target);
    if (!moved) {
      ::unlink(partial.c_str());
      return std::unexpected(OBDError::io_error(moved.error()));
    }
    if (*moved) {
      sync_folder(folder);
      return target;
    }
  }
  ::unlink(partial.c_str());
  // Reached only after all 3600 names, an hour of seconds, are taken; the part file is already
  // removed.
  return std::unexpected(OBDError::io_error(std::make_error_code(std::errc::file_exists)));
}

std::expected<std::vector<std::string>, std::error_code> list_backup_files(
    const fs::path& folder, const std::optional<std::string>& module_id, bool skip_unreadable) {
  std::error_code ec;
  // A missing folder, or one that cannot be probed, lists as empty rather than failing.
  if (!fs::exists(folder, ec) || ec) return std::vector<std::string>{};
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);

  const std::string prefix = module_id ? *module_id + "_" : std::string();
  std::vector<fs::path> kept;
  // increment(ec) reports a read error through ec instead of throwing. On an error the loop stops,
  // and with skip_unreadable the entries gathered so far are returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    if (module_id) {
      const std::string name = path.filename().string();
      // With module_id "726" the prefix "726_" keeps "726_20250131_140509.json" but not
      // "7260_...". The match is case-sensitive, and names that are not valid UTF-8 are dropped.
      if (util::utf8_lossy(name) != name || !name.starts_with(prefix)) continue;
    }
    kept.push_back(path);
  }
  if (ec && !skip_unreadable) return std::unexpected(ec);

  std::sort(kept.begin(), kept.end());
  std::vector<std::string> paths;
  paths.reserve(kept.size());
  for (const auto& path : kept) paths.push_back(util::utf8_lossy(path.string()));
  return paths;
}

std::optional<std::string> check_backup_name(std::string_view name) {
  // The system reads a name only up to a NUL: "726_x.json\0../y" would reach 726_x.json.
  if (name.find('\0') != std::string_view::npos)
    return "Invalid backup file name: it contains a NUL character";
  // Catches bytes 0x01-0x1F and 0x7F; NUL was already refused above with its own message.
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return "Invalid backup file name: it contains a control character";
  return std::nullopt;
}

std::optional<fs::path> find_backup_file(const fs::path& folder, std::string_view name) {
  if (name.empty() || check_backup_name(name)) return std::nullopt;
  const fs::path given{std::string(name)};
  // An absolute name is taken as it stands, but it must still pass the inside-folder test below.
  const fs::path target = given.is_absolute() ? given : folder / given;
  std::error_code ec;
  if (!fs::is_regular_file(target, ec) || ec) return std::nullopt;
  // canonical resolves ".." and symbolic links: "../x.json" given for /d/backups resolves to
  // /d/x.json and is refused below.
  const fs::path real = fs::canonical(target, ec);
  if (ec) return std::nullopt;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // Inside means below: the folder's components, then at least one more.
  const auto [base_end, real_rest] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  // A real path equal to the folder itself leaves no component over and is refused.
  if (base_end != base.end() || real_rest == real.end()) return std::nullopt;
  return target;
}

std::string backup_not_found(std::string_view name) {
  return "Backup file not found: " + util::utf8_lossy(name);
}

std::expected<void, Failure> delete_backup_file(const fs::path& folder, std::string_view name) {
  // The name is checked first, so a name with control characters is InvalidArguments, not
  // NotFound.
  if (auto refused = check_backup_name(name))
    return std::unexpected(Failure(OtherKind::InvalidArguments, std::move(*refused)));
  const auto file = find_backup_file(folder, name);
  if (!file) return std::unexpected(Failure(OtherKind::NotFound, backup_not_found(name)));
  std::error_code ec;
  fs::remove(*file, ec);
  if (ec) return std::unexpected(Failure(OBDError::Kind::IoError, ec.message()));
  return {};
}

std::expected<BackupData, Failure> read_backup_file(const fs::path& folder, std::string_view name) {
  using K = OBDError::Kind;
  if (auto refused = check_backup_name(name))
    return std::unexpected(Failure(OtherKind::InvalidArguments, std::move(*refused)));
  const auto file = find_backup_file(folder, name);
  if (!file) return std::unexpected(Failure(OtherKind::NotFound, backup_not_found(name)));
  std::error_code ec;
  // The size is checked before reading, so a file over 16 MiB is never loaded into memory.
  const auto size = fs::file_size(*file, ec);
  if (ec) return std::unexpected(Failure(K::IoError, "IO error: " + ec.message()));
  if (size > kMaxBackupFileBytes)
    return std::unexpected(
        Failure(K::SerializationError, "Serialization error: file too large for a backup"));
  std::ifstream in(*file, std::ios::binary);
  if (!in)
    return std::unexpected(Failure(K::IoError, "IO error: cannot open " + util::utf8_lossy(file->string())));
  std::ostringstream text;
  text << in.rdbuf();
  const auto json = util::parse_json<Json>(text.str());
  if (!json) return std::unexpected(Failure(K::SerializationError, "Serialization error: " + json.error()));
  // The text parsed as JSON; backup_from_json still refuses wrong types, bad block numbers or data
  // and a mismatched module id, each as a SerializationError.
  auto backup = backup_from_json(*json);
  if (!backup)
    return std::unexpected(Failure(K::SerializationError, "Serialization error: " + backup.error()));
  return std::move(*backup);
}

}  // namespace kestrune::obd::safety
