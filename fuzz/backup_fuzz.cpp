// Backup files as read back: backup_from_json on any JSON, and the round trip of what it
// accepts through to_json.
#include "fuzz_support.hpp"
#include "obd/safety/backup.hpp"
#include "util/json_limits.hpp"

using namespace kestrune;
using fuzz::require;
using obd::safety::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the bridge and the backup reader take outside text: nesting is bounded before parsing.
  auto read = util::parse_json<Json>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  const Json parsed = std::move(*read);
  const auto backup = obd::safety::backup_from_json(parsed);
  if (!backup) {
    require(!backup.error().empty());
    return 0;
  }
  require(!obd::safety::check_module_id(backup->module_id).has_value());

  // Written and read again, an accepted backup is the same backup, and writes the same JSON,
  // also after a trip through its text as a backup file holds it.
  const Json written = obd::safety::to_json(*backup);
  const auto reread = obd::safety::backup_from_json(written);
  require(reread.has_value() && *reread == *backup);
  require(obd::safety::to_json(*reread) == written);
  const auto from_text = obd::safety::backup_from_json(Json::parse(written.dump(2)));
  require(from_text.has_value() && *from_text == *backup);
  return 0;
}
