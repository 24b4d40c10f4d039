// Backup files: their content, names, listing and confinement to the backup folder.
#include "obd/safety/backup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "obd/safety/safety_manager.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune::obd::safety {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a backup whose outer module id matches the one inside its data, which backup_from_json
// demands. It holds two blocks of hexadecimal text and metadata with a null adapter_info. The
// timestamp parameter lets tests vary the file name that is derived from it.
BackupData sample_backup(std::string timestamp = "2025-01-31T14:05:09.123Z") {
  return BackupData{std::move(timestamp),
                    "726",
                    {"726", {{1, "2A0A8ABE"}, {2, "0600C1C7"}}},
                    {"1FTFW1E50PFA12345", std::nullopt, "before the mod"}};
}

// Reads in binary so no newline translation happens, letting the text be compared byte for byte
// with dump(2).
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders and a file holding "{}". That content is not a valid backup, so
// reading such a file gives a serialization error later.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "{}";
}

TEST(BackupTimestamp, UsesAsManyFractionDigitsAsTheValueNeeds) {
  const sys_time<nanoseconds> base = sys_days{2025y / 1 / 31} + 14h + 5min + 9s;
  // The fraction uses groups of three digits (milli, micro or nano), taking the shortest group
  // that holds the value exactly. 120 ms therefore keeps its trailing zero as ".120", 1 ns needs
  // all nine digits, and a zero fraction is left out.
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {0ns, "2025-01-31T14:05:09Z"},           {123ms, "2025-01-31T14:05:09.123Z"},
      {120ms, "2025-01-31T14:05:09.120Z"},     {123456us, "2025-01-31T14:05:09.123456Z"},
      {1ns, "2025-01-31T14:05:09.000000001Z"},
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(format_timestamp(base + offset), text);
}

TEST(BackupJson, KeepsTheKeyOrderAndNullsAndReadsBack) {
  const auto backup = sample_backup();
  const auto json = to_json(backup);
  // Compares the dumped text, which pins the key order and the null written for the absent
  // adapter_info. The round trip after it must give back an equal value.
  EXPECT_EQ(json.dump(),
            R"({"timestamp":"2025-01-31T14:05:09.123Z","module_id":"726","data":{"module_id":"726","blocks":)"
            R"([{"block_number":1,"data":"2A0A8ABE"},{"block_number":2,"data":"0600C1C7"}]},)"
            R"("metadata":{"vin":"1FTFW1E50PFA12345","adapter_info":null,"user_notes":"before the mod"}})");
  EXPECT_EQ(backup_from_json(json), backup);
}

TEST(BackupJson, RefusesWhatCannotBeWrittenSafely) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"module_id":"../x"})", "invalid module address"},
      {R"({"module_id":"72G"})", "invalid module address"},
      {R"({"timestamp":5})", "\"timestamp\" is not a string"},
      {R"({"data":{"module_id":"726","blocks":[{"block_number":256,"data":"00"}]}})", "from 0 to 255"},
      {R"({"data":{"module_id":"726","blocks":[{"block_number":1,"data":"0D\r0A"}]}})", "not hexadecimal"},
      {R"({"metadata":{"vin":7}})", "\"vin\" is not a string or null"},
      {R"({"data":{"module_id":"7E0","blocks":[]}})",
       R"(module_id "726" does not match the module_id "7E0" of its data)"},
      {R"({"data":{"module_id":"0726","blocks":[]}})", R"(does not match the module_id "0726")"},
  };
  // update replaces whole top-level keys, so a change to "data" or "metadata" replaces that entire
  // object. Each row therefore breaks one thing, such as a module id mismatch between the outer
  // backup and its data. The error is matched as a substring of the message.
  for (const auto& [change, problem] : cases) {
    auto json = to_json(sample_backup());
    json.update(Json::parse(change));
    const auto parsed = backup_from_json(json);
    ASSERT_FALSE(parsed) << change;
    EXPECT_NE(parsed.error().find(problem), std::string::npos) << change << ": " << parsed.error();
  }
  // Hexadecimal addresses: the case of their letters names no other module.
  auto other_case = to_json(sample_backup());
  other_case["module_id"] = "7E0";
  other_case["data"]["module_id"] = "7e0";
  // Letter case is ignored when the two ids are compared, but "0726" still fails against "726"
  // above, so they are not compared as numbers.
  EXPECT_TRUE(backup_from_json(other_case));
}

TEST(BackupFile, IsPrettyWholeAndNeverReplacesAnother) {
  test::TempDataDir data;
  const auto folder = data.backups();  // not there yet: created with its parents

  // The folder does not exist yet, and writing creates it. The name is the module id plus the
  // timestamp cut to whole seconds.
  const auto first = write_backup_file(folder, sample_backup("2025-01-31T14:05:09.100Z"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->filename(), "726_20250131_140509.json");
  EXPECT_EQ(read_text(*first), to_json(sample_backup("2025-01-31T14:05:09.100Z")).dump(2));

  // The same second again: the next free second names the file, the timestamp inside is exact.
  auto later = sample_backup("2025-01-31T14:05:09.900Z");
  later.data.blocks[0].data = "2A0A8BBF";
  // 14:05:09 is already taken, so the name moves to the next free second, 140510. The exact
  // timestamp with its fraction stays inside the file, and the first file keeps its content.
  const auto second = write_backup_file(folder, later);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->filename(), "726_20250131_140510.json");
  EXPECT_EQ(read_text(*second), to_json(later).dump(2));
  EXPECT_EQ(read_text(*first), to_json(sample_backup("2025-01-31T14:05:09.100Z")).dump(2)) << "untouched";

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"726_20250131_140509.json", "726_20250131_140510.json"}))
      << "no partial file is left behind";
}

TEST(BackupFile, FailuresAreIoErrorsAndLeaveNothing) {
  test::TempDataDir data;
  // A regular file stands where a parent folder has to be created, so the write fails with an IO
  // error.
  touch(data.root() / "not-a-folder");
  const auto written = write_backup_file(data.root() / "not-a-folder" / "backups", sample_backup());
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("IO error: ")) << written.error().message();

  // A timestamp that cannot be turned into a file name is refused as a serialization error before
  // anything is written.
  auto bad_time = sample_backup("yesterday");
  const auto refused = write_backup_file(data.backups(), bad_time);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Serialization error: ")) << refused.error().message();

  // The module id is part of the file name: one that is not a module address never reaches the
  // disk, whoever calls.
  for (const std::string id : {"../726", "726/../..", "", "/tmp/726"}) {
    auto escaping = sample_backup();
    escaping.module_id = id;
    EXPECT_FALSE(write_backup_file(data.backups(), escaping)) << id;
  }
  // No "kestrune" folder under the root means that neither the refused timestamp nor the refused
  // ids created the backup folder.
  EXPECT_FALSE(fs::exists(data.root() / "kestrune")) << "nothing was written";
}

TEST(BackupListing, FiltersByModuleAndSortsByName) {
  test::TempDataDir data;
  const auto folder = data.backups();
  for (const char* name :
       {"726_20250131_140509.json", "7D0_20240101_000000.json", "7260_20250131_140509.json",
        "720_20250101_000000.json", "726_20250131_140508.json", "backup.JSON", "notes.txt"}) {
    touch(folder / name);
  }
  const auto names = [&](std::optional<std::string> module) {
    std::vector<std::string> out;
    // Only names ending in lowercase ".json" are listed, so backup.JSON and notes.txt are left
    // out. A module filter matches the whole id before "_", so "72" finds nothing and "726" leaves
    // out "7260_". A folder that is missing gives an empty list rather than an error.
    const auto listed = list_backup_files(folder, module, false);
    for (const auto& path : listed.value()) out.push_back(fs::path(path).filename());
    return out;
  };
  const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> cases = {
      // Byte order of the names: "7260_" comes before "726_" ('0' < '_').
      {std::nullopt,
       {"720_20250101_000000.json", "7260_20250131_140509.json", "726_20250131_140508.json",
        "726_20250131_140509.json", "7D0_20240101_000000.json"}},
      {"726", {"726_20250131_140508.json", "726_20250131_140509.json"}},
      {"72", {}},
      {"7260", {"7260_20250131_140509.json"}},
  };
  for (const auto& [module, expected] : cases) EXPECT_EQ(names(module), expected) << module.value_or("(all)");

  EXPECT_EQ(list_backup_files(folder, std::nullopt, false).value().front(),
            (folder / "720_20250101_000000.json").string())
      << "full paths";
  EXPECT_EQ(list_backup_files(data.root() / "missing", std::nullopt, false).value(),
            std::vector<std::string>{});
}

TEST(BackupFolder, DeleteAndReadStayInsideIt) {
  test::TempDataDir data;
  const auto folder = data.backups();
  const auto inside = folder / "726_20250131_140509.json";
  const auto outside = data.root() / "x.json";
  touch(inside);
  touch(outside);
  fs::create_symlink(outside, folder / "link.json");

  // A path leading out of the folder, an absolute path outside it, a missing file, a symlink, an
  // empty name and "." all give the same NotFound. The outside file is therefore never touched.
  for (const std::string& name :
       std::vector<std::string>{"../../x.json", outside.string(), "missing.json", "link.json", "", "."}) {
    const auto not_found = std::unexpected(Failure(OtherKind::NotFound, "Backup file not found: " + name));
    EXPECT_EQ(delete_backup_file(folder, name), not_found) << name;
    EXPECT_EQ(read_backup_file(folder, name), not_found) << name;
  }
  EXPECT_TRUE(fs::exists(outside));

  // The system would read these names only up to the NUL, and delete the file before it.
  const std::string cut = inside.filename().string() + '\0' + "/../../x.json";
  const auto nul_refused = std::unexpected(
      Failure(OtherKind::InvalidArguments, "Invalid backup file name: it contains a NUL character"));
  // A NUL anywhere, even at the very end, is refused before the name reaches the file system.
  for (const std::string& name : {cut, inside.string() + '\0'}) {
    EXPECT_EQ(delete_backup_file(folder, name), nul_refused);
    EXPECT_EQ(read_backup_file(folder, name), nul_refused);
  }
  EXPECT_EQ(delete_backup_file(folder, "726\x1b[2J.json"),
            std::unexpected(Failure(OtherKind::InvalidArguments,
                                    "Invalid backup file name: it contains a control character")));
  EXPECT_TRUE(fs::exists(inside));

  // The inside file holds "{}", so reading it fails as a serialization error rather than a missing
  // file.
  const auto damaged = read_backup_file(folder, "726_20250131_140509.json");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is(OBDError::Kind::SerializationError)) << damaged.error();
  EXPECT_TRUE(damaged.error().message().starts_with("Serialization error: ")) << damaged.error();

  const auto saved = write_backup_file(folder, sample_backup());
  ASSERT_TRUE(saved);
  EXPECT_EQ(read_backup_file(folder, saved->filename().string()), sample_backup());
  // A bare file name and an absolute path that lies inside the folder both name the same backup.
  EXPECT_EQ(read_backup_file(folder, saved->string()), sample_backup()) << "an absolute path inside";

  EXPECT_TRUE(delete_backup_file(folder, inside.string()));
  EXPECT_FALSE(fs::exists(inside));
}

TEST(WriteSession, AnswersToTheExtendedSessionRequest) {
  const std::vector<std::pair<elm327::ResponseLines, std::string>> cases = {
      {{"50 03 00 32 01 F4"}, ""},
      {{"7F 10 78", "50 03 00 32 01 F4"}, ""},  // "response pending" first, in the same answer
      {{"7F 10 22"}, OBDError::module_error("22").message()},
      {{"7F1022"}, OBDError::module_error("22").message()},
      {{"7F10"}, OBDError::module_error("??").message()},
      {{"41 00"}, "Invalid response: Unexpected DiagnosticSessionControl response: 4100"},
  };
  for (const auto& [reply, message] : cases) {
    const auto refused = session_refusal(reply);
    EXPECT_EQ(refused ? refused->message() : "", message) << reply.front();
  }
}

}  // namespace
}  // namespace kestrune::obd::safety
