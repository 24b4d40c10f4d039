/*
 * Keeps the records of cut-off writes as one JSON array in a file that survives restarts. Adding
 * or removing a record reads the whole list, edits it in memory and writes the whole list back,
 * all under one process-wide mutex, so two calls cannot lose each other's change. The file form
 * carries each record's restore bytes, while the form the interface reads leaves them out. A
 * single malformed record makes the whole load fail rather than being dropped.
 */
#include "obd/safety/interrupted.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "util/data_dir.hpp"
#include "util/json_limits.hpp"
#include "util/text.hpp"

namespace kestrune::obd::safety {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use and shared by every load, add and remove. It
// orders calls within this process only.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

Json blocks_json(const std::vector<std::uint8_t>& numbers) {
  Json out = Json::array();
  for (const auto n : numbers) out.push_back(n);
  return out;
}

// Each entry must be an unsigned JSON number up to 255. For example, [67, 300] fails on 300, and
// so does -1, which is not unsigned.
std::expected<std::vector<std::uint8_t>, std::string> numbers_from(const Json& json, const char* key) {
  if (!json.contains(key) || !json.at(key).is_array())
    return std::unexpected(std::string("missing \"") + key + "\"");
  std::vector<std::uint8_t> out;
  for (const auto& n : json.at(key)) {
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 255)
      return std::unexpected(std::string("\"") + key + "\" holds a value that is not a block number");
    out.push_back(n.get<std::uint8_t>());
  }
  return out;
}

// Writes to a hidden sibling file first and renames it over the target, so the list is replaced
// whole and never left half written.
std::expected<void, Failure> save(const fs::path& file, const std::vector<InterruptedWrite>& records) {
  Json all = Json::array();
  for (const auto& r : records) all.push_back(to_json(r, true));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(Failure(OBDError::Kind::IoError, ec.message()));
  // The pid keeps two processes apart and the counter keeps two calls in one process apart. For
  // example, pid 1234 on its first call writes ".interrupted-writes.json.part-1234-0".
  static std::atomic<unsigned> counter{0};
  const fs::path partial =
      file.parent_path() / ("." + file.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                            std::to_string(counter.fetch_add(1)));
  if (const auto error = write_synced(partial, all.dump(2))) {
    fs::remove(partial, ec);
    return std::unexpected(Failure(OBDError::Kind::IoError, error.message()));
  }
  // Renaming within one folder swaps the file in one step: a reader sees either the old list or
  // the new one.
  fs::rename(partial, file, ec);
  if (ec) {
    // The rename's reason, not the clean-up's (which succeeds and would say "Success").
    const std::string reason = ec.message();
    fs::remove(partial, ec);
    return std::unexpected(Failure(OBDError::Kind::IoError, reason));
  }
  // Syncing the folder makes the rename itself last past a power loss, not only the file's bytes.
  sync_folder(file.parent_path());
  return {};
}

// The caller must hold file_mutex(). A file that does not exist is an empty list, not an error.
std::expected<std::vector<InterruptedWrite>, Failure> load_unlocked(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::vector<InterruptedWrite>{};
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::unexpected(
        Failure(OBDError::Kind::IoError, "cannot open " + util::utf8_lossy(file.string())));
  std::stringstream text;
  text << in.rdbuf();
  const auto json = util::parse_json<Json>(text.str());
  if (!json || !json->is_array()) {
    return std::unexpected(Failure(OBDError::Kind::SerializationError,
                                   util::utf8_lossy(file.string()) + " is not a list of interrupted writes" +
                                       (json ? std::string() : ": " + json.error())));
  }
  std::vector<InterruptedWrite> out;
  for (const auto& item : *json) {
    auto record = interrupted_from_json(item);
    if (!record) {
      return std::unexpected(Failure(OBDError::Kind::SerializationError,
                                     util::utf8_lossy(file.string()) + ": " + record.error()));
    }
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

// With with_blocks false, restoreBlocks is left out entirely. An absent backup path or bus becomes
// JSON null, so the keys are always present.
Json to_json(const InterruptedWrite& r, bool with_blocks) {
  Json out{{"id", r.id},
           {"moduleId", r.module_id},
           {"operation", r.operation},
           {"blocksWritten", blocks_json(r.blocks_written)},
           {"blocksNotWritten", blocks_json(r.blocks_not_written)},
           {"backupPath", r.backup_path ? Json(*r.backup_path) : Json(nullptr)},
           {"at", r.at},
           {"bus", r.bus ? Json(*r.bus) : Json(nullptr)}};
  if (with_blocks) {
    Json blocks = Json::array();
    // Each block becomes a two-element array, such as [67, "0A1B"], which interrupted_from_json
    // reads back in the same shape.
    for (const auto& [n, hex] : r.restore_blocks) blocks.push_back(Json::array({n, hex}));
    out["restoreBlocks"] = std::move(blocks);
  }
  return out;
}

std::expected<InterruptedWrite, std::string> interrupted_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected("a record is not an object");
  InterruptedWrite r;
  // All four required strings are checked before any field is taken, so a failure names the first
  // missing key.
  for (const char* key : {"id", "moduleId", "operation", "at"}) {
    if (!json.contains(key) || !json.at(key).is_string())
      return std::unexpected(std::string("missing \"") + key + "\"");
  }
  r.id = json.at("id").get<std::string>();
  r.module_id = json.at("moduleId").get<std::string>();
  if (auto refused = check_module_id(r.module_id)) return std::unexpected(refused->message());
  r.operation = json.at("operation").get<std::string>();
  r.at = json.at("at").get<std::string>();
  auto written = numbers_from(json, "blocksWritten");
  if (!written) return std::unexpected(written.error());
  r.blocks_written = std::move(*written);
  auto not_written = numbers_from(json, "blocksNotWritten");
  if (!not_written) return std::unexpected(not_written.error());
  r.blocks_not_written = std::move(*not_written);
  // A missing or non-string backupPath or bus leaves the optional empty. A null, as to_json writes
  // it, reads back the same way.
  if (json.contains("backupPath") && json.at("backupPath").is_string())
    r.backup_path = json.at("backupPath").get<std::string>();
  if (json.contains("bus") && json.at("bus").is_string()) {
    r.bus = json.at("bus").get<std::string>();
    if (r.bus != "HS-CAN" && r.bus != "MS-CAN") return std::unexpected("\"bus\" is not HS-CAN or MS-CAN");
  }
  // An absent restoreBlocks, as in the interface form, gives an empty list.
  if (json.contains("restoreBlocks")) {
    for (const auto& b : json.at("restoreBlocks")) {
      if (!b.is_array() || b.size() != 2 || !b[0].is_number_unsigned() || b[0].get<std::uint64_t>() > 255 ||
          !b[1].is_string() || !util::is_hex(b[1].get<std::string>()))
        return std::unexpected("\"restoreBlocks\" holds a block that is not a number and hex data");
      r.restore_blocks.emplace_back(b[0].get<std::uint8_t>(), b[1].get<std::string>());
    }
  }
  return r;
}

fs::path interrupted_writes_file() {
  return util::data_dir() / "interrupted-writes.json";
}

std::expected<std::vector<InterruptedWrite>, Failure> load_interrupted_writes(const fs::path& file) {
  const std::lock_guard lock(file_mutex());
  return load_unlocked(file);
}

std::expected<void, Failure> add_interrupted_write(const fs::path& file, InterruptedWrite record) {
  const std::lock_guard lock(file_mutex());
  auto records = load_unlocked(file);
  if (!records) return std::unexpected(records.error());
  // A record with the same id is replaced, not duplicated, and the new one goes to the end of the
  // list.
  std::erase_if(*records, [&](const InterruptedWrite& r) { return r.id == record.id; });
  records->push_back(std::move(record));
  return save(file, *records);
}

std::expected<void, Failure> remove_interrupted_write(const fs::path& file, const std::string& id) {
  const std::lock_guard lock(file_mutex());
  auto records = load_unlocked(file);
  if (!records) return std::unexpected(records.error());
  const auto before = records->size();
  std::erase_if(*records, [&](const InterruptedWrite& r) { return r.id == id; });
  // An unchanged size means no record had this id, so nothing is saved and the file stays as it
  // was.
  if (records->size() == before)
    return std::unexpected(Failure(OtherKind::NotFound, "No interrupted write " + id));
  return save(file, *records);
}

}  // namespace kestrune::obd::safety
