// Backups, verified writes and restores through the command layer, against the virtual truck
// and a temporary data folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "main/dispatcher.hpp"
#include "obd/module_table.hpp"
#include "obd/safety/safety_manager.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/command_harness.hpp"
#include "support/pty_responder.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune::obd::safety {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::testing::SimProcess;

constexpr const char* kNoManager = "Safety manager not initialized. Connect adapter first.";

// Each failure of a write answer as [block, kind]; its text is the entry of "errors" beside it.
Json failures(const Json& result) {
  Json out = Json::array();
  const Json& details = result["error_details"];
  EXPECT_EQ(details.size(), result["errors"].size()) << result.dump();
  for (std::size_t i = 0; i < details.size() && i < result["errors"].size(); ++i) {
    EXPECT_EQ(details[i]["message"], result["errors"][i]) << result.dump();
    out.push_back(Json::array({details[i]["block"], details[i]["kind"]}));
  }
  return out;
}

struct Logged {
  std::string header;
  std::string request;
  std::string bus;
};

class Safety : public test::CommandHarness {
 protected:
  // Connects through the command (which creates the safety manager) and moves to the body
  // control module's network.
  void start(std::vector<std::string> sim_args = {}, bool ms_can = true) {
    sim_.emplace(std::move(sim_args));
    state_->adapter->set_timeout_ms(2000);
    const auto connected = call("connect_adapter", {{"port", sim_->path()}});
    ASSERT_TRUE(connected) << connected.error();
    if (!ms_can) return;
    const auto switched = call("switch_bus", {{"bus", "MS-CAN"}});
    ASSERT_TRUE(switched) << switched.error();
  }

  std::vector<Logged> log() const {
    std::vector<Logged> out;
    for (const auto& e : Json::parse(sim_->control("log")))
      out.push_back({e["header"], e["request"], e["bus"]});
    return out;
  }

  // The log entries sent to `header` whose request starts with `prefix`.
  std::vector<std::string> requests(const std::string& header, const std::string& prefix = "") const {
    std::vector<std::string> out;
    for (const auto& e : log()) {
      if (e.header == header && e.request.starts_with(prefix)) out.push_back(e.request);
    }
    return out;
  }

  // What the truck holds in a module's As-Built block.
  std::string block(const std::string& module, const std::string& did) const {
    const auto state = Json::parse(sim_->control("state"));
    for (const auto& m : state["modules"]) {
      if (m["address"] == module) return m["as_built"][did];
    }
    return {};
  }

  Json write(const std::string& module, Json blocks, bool auto_backup) {
    const auto result = call(
        "write_module", {{"moduleId", module}, {"blocks", std::move(blocks)}, {"autoBackup", auto_backup}});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }

  std::vector<std::string> backup_files() const {
    std::vector<std::string> names;
    if (!fs::exists(data_.backups())) return names;
    for (const auto& entry : fs::directory_iterator(data_.backups()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The bytes of a file in the backup folder.
  std::string backup_text(const std::string& name) const {
    std::ifstream in(data_.backups() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs `body` while live data is read back to back; answers how many readings were made.
  int with_live_data(const std::function<void()>& body) {
    std::atomic<bool> running{true};
    std::atomic<int> readings{0};
    std::thread live([&] {
      while (running) {
        if (call("read_live_data")) ++readings;
      }
    });
    body();
    running = false;
    live.join();
    return readings;
  }

  test::TempDataDir data_;
  std::optional<SimProcess> sim_;
};

TEST_F(Safety, OnlyTheFolderCommandsWorkBeforeConnecting) {
  const std::vector<std::pair<std::string, Json>> needs_manager = {
      {"create_backup", {{"moduleId", "726"}}},
      {"list_backups", Json::object()},
      {"write_module", {{"moduleId", "726"}, {"blocks", {{1, "2A0A8BBF"}}}, {"autoBackup", true}}},
      {"restore_backup", {{"backup", to_json(BackupData{"2025-01-31T14:05:09Z", "726", {"726", {}}, {}})}}},
  };
  for (const auto& [name, args] : needs_manager)
    EXPECT_EQ(test::failure_of(call(name, args)), (test::Failed{"AdapterNotConnected", kNoManager})) << name;

  EXPECT_EQ(call("get_backup_dir"), Json(data_.backups().string())) << "a path even before the folder exists";
  EXPECT_EQ(call("list_backups_offline"), Json::array());
  EXPECT_FALSE(fs::exists(data_.backups()));
}

TEST_F(Safety, BackupsOfTheBodyModule) {
  start();
  const auto made = call("create_backup", {{"moduleId", "726"}, {"notes", "before the mirror fold mod"}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["module_id"], "726");
  EXPECT_EQ((*made)["data"]["blocks"][0], (Json{{"block_number", 1}, {"data", block("726", "DE01")}}));
  EXPECT_EQ((*made)["metadata"]["vin"], "1FTFW1E50PFA12345");
  EXPECT_TRUE((*made)["metadata"]["adapter_info"].get<std::string>().starts_with("ELM327 v1.5 - "));
  EXPECT_EQ((*made)["metadata"]["user_notes"], "before the mirror fold mod");

  const auto files = backup_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(backup_text(files[0]), made->dump(2)) << "the answer is what the file holds";

  // Straight away again, without notes: a second file, even within the same second.
  const auto again = call("create_backup", {{"moduleId", "726"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["metadata"]["user_notes"], nullptr);
  EXPECT_EQ(backup_files().size(), 2u);
  EXPECT_EQ(call("list_backups", {{"moduleId", "726"}})->size(), 2u);
  EXPECT_EQ(call("list_backups", {{"moduleId", "72"}}), Json::array());
  EXPECT_EQ(call("list_backups_offline")->size(), 2u);

  // A module that answers no block: the read's error, and no file.
  EXPECT_EQ(test::failure_of(call("create_backup", {{"moduleId", "7E5"}})),
            (test::Failed{"NoData", "No data received from module 7E5"}));
  EXPECT_EQ(backup_files().size(), 2u);

  // Addresses become file names: anything else is refused before any work.
  const auto refused = call("create_backup", {{"moduleId", "../726"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "InvalidArguments");
  EXPECT_NE(refused.error().message().find("expected a hexadecimal module address"), std::string::npos)
      << refused.error();

  // The VIN read once is the connection's: a later backup carries it without asking again.
  sim_->control("silence 7E0");
  const auto kept_vin = call("create_backup", {{"moduleId", "726"}});
  ASSERT_TRUE(kept_vin) << kept_vin.error();
  EXPECT_EQ((*kept_vin)["metadata"]["vin"], (*made)["metadata"]["vin"]);

  // The VIN unreadable on a new connection: still a backup, with a null VIN, and the module's
  // network selected again.
  ASSERT_TRUE(call("connect_adapter", {{"port", sim_->path()}}));
  const auto without_vin = call("create_backup", {{"moduleId", "726"}});
  ASSERT_TRUE(without_vin) << without_vin.error();
  EXPECT_EQ((*without_vin)["metadata"]["vin"], nullptr);
  EXPECT_TRUE(call("read_did", {{"moduleId", "726"}, {"did", "DE01"}}));
  EXPECT_EQ(log().back().bus, "MS-CAN");
}

TEST_F(Safety, VerifiedWriteCorrectsTheChecksumAndBacksUpFirst) {
  start();
  // First write of the connection: a backup even with automatic backups off.
  const auto first = write("726", Json::array({Json::array({1, "01 02 03 07"})}), false);
  EXPECT_EQ(first["success"], true) << first.dump();
  EXPECT_EQ(first["verification_passed"], true);
  EXPECT_EQ(first["errors"], Json::array());
  EXPECT_EQ(first["backup_created"], true);
  ASSERT_TRUE(first["backup_path"].is_string());
  EXPECT_TRUE(fs::exists(first["backup_path"].get<std::string>()));
  EXPECT_EQ(block("726", "DE01"), "01020306") << "the last byte is the sum of the others";
  const auto written = requests("726", "2EDE01");
  EXPECT_EQ(written, std::vector<std::string>{"2EDE0101020306"});

  const auto second = write("726", Json::array({Json::array({1, "2A0A8ABE"})}), false);
  EXPECT_EQ(second["success"], true) << second.dump();
  EXPECT_EQ(second["backup_created"], false);
  EXPECT_EQ(second["backup_path"], nullptr);

  const auto third = write("726", Json::array({Json::array({1, "2a0a8abe"})}), true);
  EXPECT_EQ(third["backup_created"], true);
  EXPECT_EQ(backup_files().size(), 2u);
}

// A truck whose body module holds blocks past the module read's last one (20): 43 keeps a
// checksum, 71 does not, and there is no block 44.
constexpr const char* kHighBlocksTruck = R"({
  "vin": "1FTFW1E50PFA13579", "battery_voltage": 12.6,
  "modules": [{"address": "726", "bus": "MS-CAN", "obd": false, "dids": {},
               "as_built": {"DE01": "2A0A8ABE", "DE43": "015A20108B", "DE71": "30015A"}}]})";

TEST_F(Safety, BlocksPastTheModuleReadAreReadByNumberAndBackedUpBeforeTheyAreWritten) {
  const auto profile = data_.root() / "high_blocks.json";
  std::ofstream(profile) << kHighBlocksTruck;
  start({"--profile", profile.string()});

  const auto read = call("read_blocks", {{"moduleId", "726"}, {"blocks", {0x71, 0x44, 0x43}}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->dump(), R"({"module_id":"726","blocks":[{"block_number":113,"data":"30015A"},)"
                          R"({"block_number":67,"data":"015A20108B"}]})");
  const auto refused = call("read_blocks", {{"moduleId", "726"}, {"blocks", Json::array()}});
  EXPECT_FALSE(refused);
  const auto silent = call("read_blocks", {{"moduleId", "7E0"}, {"blocks", {1}}});
  EXPECT_FALSE(silent) << "a module that does not answer is an error, not an empty block list";

  // Byte 1 of block 43 changes: the checksum the block keeps follows, block 71 is written as given.
  const auto result =
      write("726", Json::array({Json::array({0x43, "025A20108B"}), Json::array({0x71, "31015A"})}), true);
  EXPECT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(block("726", "DE43"), "025A20108C");
  EXPECT_EQ(block("726", "DE71"), "31015A");
  const auto saved = Json::parse(backup_text(fs::path(result["backup_path"].get<std::string>()).filename()));
  EXPECT_EQ(saved["data"]["blocks"].dump(), R"([{"block_number":1,"data":"2A0A8ABE"},)"
                                            R"({"block_number":67,"data":"015A20108B"},)"
                                            R"({"block_number":113,"data":"30015A"}])");

  // A backup holds every block the module has, gaps and all; naming blocks adds nothing the
  // read missed, and one the module lacks (44) is left out.
  const auto manual = call("create_backup", {{"moduleId", "726"}, {"blocks", {0x44, 0x43, 0x01}}});
  ASSERT_TRUE(manual) << manual.error();
  EXPECT_EQ((*manual)["data"]["blocks"].dump(), R"([{"block_number":1,"data":"2A0A8ABE"},)"
                                                R"({"block_number":67,"data":"025A20108C"},)"
                                                R"({"block_number":113,"data":"31015A"}])");
  EXPECT_TRUE(call("create_backup", {{"moduleId", "726"}, {"blocks", Json::array()}}));
  EXPECT_FALSE(call("create_backup", {{"moduleId", "726"}, {"blocks", {256}}}));
}

// A backup that could not take a block the write changes cannot undo the write: nothing is sent.
TEST_F(Safety, AWriteNeverGoesAheadOnABackupThatLacksItsBlock) {
  const auto profile = data_.root() / "high_blocks.json";
  std::ofstream(profile) << kHighBlocksTruck;
  start({"--profile", profile.string()});

  for (const bool auto_backup : {true, false}) {
    const auto result = write("726", Json::array({Json::array({0x44, "0102"})}), auto_backup);
    EXPECT_EQ(result["success"], false) << result.dump();
    ASSERT_EQ(result["errors"].size(), 1u) << result.dump();
    EXPECT_EQ(result["errors"][0],
              "Backup incomplete: module 726 did not give block DE44, so the backup "
              "could not restore it. Nothing was written.");
    EXPECT_EQ(failures(result), Json::array({Json::array({nullptr, "BackupRequired"})}));
  }
  EXPECT_EQ(requests("726", "2E"), std::vector<std::string>{});
  EXPECT_EQ(requests("726", "10"), std::vector<std::string>{}) << "no session was opened";
}

// An adapter that reads the response count as frames cuts every answer longer than one frame
// after its first: blocks of several frames are read whole, and a backup, a write and a restore
// of them succeed.
TEST_F(Safety, AFrameCountingAdapterReadsWritesAndRestoresWholeBlocks) {
  start({"--count-frames"});
  const auto saved = call("create_backup", {{"moduleId", "726"}, {"blocks", {0x34}}});
  ASSERT_TRUE(saved) << saved.error();
  // Every block of the module, each as the module holds it.
  const Json state = Json::parse(sim_->control("state"));
  Json held;
  for (const auto& m : state["modules"]) {
    if (m["address"] == "726") held = m["as_built"];
  }
  const auto& blocks = (*saved)["data"]["blocks"];
  ASSERT_EQ(blocks.size(), held.size());
  const Json* block34 = nullptr;
  for (const auto& b : blocks) {
    char did[5];
    std::snprintf(did, sizeof did, "DE%02X", b["block_number"].get<int>());
    EXPECT_EQ(b["data"], held[did]) << did;
    if (b["block_number"] == 0x34) block34 = &b;
  }
  ASSERT_NE(block34, nullptr);

  std::string changed = block("726", "DE34");
  changed[0] = changed[0] == '0' ? '1' : '0';
  const auto written = write("726", Json::array({Json::array({0x34, changed})}), true);
  EXPECT_EQ(written["success"], true) << written.dump();
  EXPECT_EQ(written["verification_passed"], true) << written.dump();
  EXPECT_NE(block("726", "DE34"), (*block34)["data"]);

  const auto restored = call("restore_backup", {{"backup", *saved}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["success"], true) << restored->dump();
  EXPECT_EQ(block("726", "DE34"), (*block34)["data"]);
}

// The transfer case module (7C4) keeps no checksum byte; the gateway (716) does. Whether it does
// is judged from the write's own backup, or from a read of the module when no backup is made.
// Without automatic backups, a write is still backed up when no backup of the connection holds
// the module's blocks that it changes.
TEST_F(Safety, ChecksumIsCorrectedOnlyWhereTheModuleKeepsOne) {
  start({}, false);
  struct Case {
    std::string module;
    int number;
    std::string given;
    bool auto_backup;
    std::string held;  // what the module holds afterwards
    bool backed_up;
  };
  const std::vector<Case> cases = {
      {"7C4", 1, "04 22 00 31", true, "04220031", true},
      {"7C4", 2, "0A01000301", false, "0A01000301", false},  // the backup before holds block 2
      {"716", 1, "03FE1012", false, "03FE1011", true},       // no backup of the gateway yet
      {"716", 2, "80030082", true, "80030083", true},
  };
  for (const auto& c : cases) {
    const std::string did = "DE0" + std::to_string(c.number);
    const auto result = write(c.module, Json::array({Json::array({c.number, c.given})}), c.auto_backup);
    EXPECT_EQ(result["success"], true) << c.module << " " << c.given << " " << result.dump();
    EXPECT_EQ(result["backup_created"], c.backed_up) << c.module << " " << c.given;
    EXPECT_EQ(block(c.module, did), c.held) << c.module << " " << c.given;
  }
}

// A restore puts back the saved bytes exactly, whether or not the last byte is a checksum.
TEST_F(Safety, RestoreBringsBackExactlyTheSavedBytes) {
  start({}, false);
  const auto saved = call("create_backup", {{"moduleId", "7C4"}});
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ((*saved)["data"]["blocks"][0]["data"], "04210031");
  write("7C4", Json::array({Json::array({1, "05210031"}), Json::array({2, "0B00000301"})}), false);
  ASSERT_EQ(block("7C4", "DE01"), "05210031");

  auto edited = *saved;
  edited["data"]["blocks"][1]["data"] = "0A000003FF";  // by hand, and no checksum of the others
  auto gateway = to_json(BackupData{"2025-01-31T14:05:09Z", "716", {"716", {{1, "03FF1013"}}}, {}});
  for (const auto& backup : {*saved, edited, gateway}) {
    const auto restored = call("restore_backup", {{"backup", backup}});
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ((*restored)["success"], true) << restored->dump();
    for (const auto& b : backup["data"]["blocks"]) {
      const std::string did = "DE0" + std::to_string(b["block_number"].get<int>());
      EXPECT_EQ(block(backup["module_id"].get<std::string>(), did), b["data"])
          << backup["module_id"] << " " << did;
    }
  }
}

TEST_F(Safety, GuardsStopTheWriteBeforeAnyFrame) {
  start();
  const std::string low =
      "SAFETY ABORT: Battery voltage too low for writing (11.4V). Minimum 11.5V required. Start the engine "
      "or "
      "connect a battery charger before programming modules.";
  const auto erase = [](const std::string& block) {
    return "SAFETY ABORT: Block 1 data is all zeros (" + block +
           "). Refusing to write — this would erase the module.";
  };
  struct Case {
    std::string voltage;
    std::string data;
    std::string error;  // empty: the write goes ahead
    Json block;         // the block the error names
  };
  const std::vector<Case> cases = {
      {"11.4", "2A0A8ABE", low, nullptr},
      {"12.6", "00 00 00 00", erase("00000000"), 1},
      {"12.6", "0000", erase("0000"), 1},
      {"12.6", "00000005", erase("00000005"), 1},  // the checksum correction would make it all zeros
      {"11.5", "2A0A8ABE", "", nullptr},
  };
  for (const auto& c : cases) {
    sim_->control("voltage " + c.voltage);
    const auto sessions_before = requests("726", "10").size();
    const auto result = write("726", Json::array({Json::array({1, c.data})}), false);
    if (c.error.empty()) {
      EXPECT_EQ(result["success"], true) << result.dump();
      EXPECT_EQ(requests("726", "10").size(), sessions_before + 2) << "into the extended session and back";
    } else {
      EXPECT_EQ(result["errors"], Json::array({c.error})) << c.data;
      EXPECT_EQ(failures(result), Json::array({Json::array({c.block, "WriteFailed"})})) << c.data;
      EXPECT_EQ(requests("726", "10").size(), sessions_before) << c.data << ": nothing sent to the module";
    }
  }
  EXPECT_EQ(requests("726", "2E").size(), 1u);
}

// Careless and hostile calls: each is refused with a reason, and nothing reaches a module that
// it could change (no session, no write frame, no adapter command).
TEST_F(Safety, HostileCallsReachNoModule) {
  start();
  const std::string one = block("726", "DE01");  // 4 bytes
  const std::string long_block = one + "00";
  const auto broadcast_backup = to_json(BackupData{"2025-01-31T14:05:09Z", "7DF", {"7DF", {{1, one}}}, {}});
  struct Case {
    std::string command;
    Json args;
    std::string error;  // a part of the call's error, or of the write result's errors
  };
  const auto blocks = [](Json list) {
    return Json{{"moduleId", "726"}, {"blocks", std::move(list)}, {"autoBackup", false}};
  };
  const std::vector<Case> cases = {
      {"write_module",
       {{"moduleId", "7DF"}, {"blocks", {{1, one}}}, {"autoBackup", true}},
       "OBD broadcast address"},
      {"write_module",
       {{"moduleId", "18db33f1"}, {"blocks", {{1, one}}}, {"autoBackup", true}},
       "OBD broadcast address"},
      {"create_backup", {{"moduleId", "7DF"}}, "OBD broadcast address"},
      {"read_module", {{"moduleId", "7DF"}}, "OBD broadcast address"},
      {"read_did", {{"moduleId", "7DF"}, {"did", "DE01"}}, "OBD broadcast address"},
      {"restore_backup", {{"backup", broadcast_backup}}, "OBD broadcast address"},
      {"write_module", blocks(Json::array()), "the list of blocks is empty"},
      {"write_module", blocks({{1, one}, {2, one}, {1, one}}), "block 1 is named more than once"},
      {"write_module", blocks({{0, one}}), "blocks are numbered 1 to 255"},
      {"read_blocks", {{"moduleId", "726"}, {"blocks", {3, 3}}}, "block 3 is named more than once"},
      {"write_module", blocks({{1, long_block}}), "Block 1 is 5 bytes long, but the module's block holds 4"},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "ATH1"}}, "never adapter commands"},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "ATCAF0"}}, "never adapter commands"},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "1001\rATZ"}}, "never adapter commands"},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "100"}}, "never adapter commands"},
      {"send_can_frame",
       {{"moduleId", "726"}, {"data", "22DE01" + std::string(2 * 4093, 'A')}},
       "at most 4095"},
      // Writes go through the safety procedure only.
      {"write_did",
       {{"moduleId", "726"}, {"did", "DE01"}, {"data", one}},
       R"(write_did does not write to a module on its own. Use write_module, which backs the blocks up, )"
       R"(checks the battery, opens the session and reads them back: {"moduleId": "726", "blocks": )"
       R"([[1, "<hex>"]], "autoBackup": true}.)"},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "2E DE 01 2A 0A 8B BF"}}, "Use write_module"},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "14FFFFFF"}}, "Use clear_dtcs"},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "1101"}}, "send_can_frame sends reads only"},
  };
  ASSERT_TRUE(call("create_backup", {{"moduleId", "726"}}));  // the backup a write stands on
  const auto sent_before = log().size();
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    const std::string said = answer ? (*answer)["errors"].dump() : answer.error().message();
    EXPECT_NE(said.find(c.error), std::string::npos)
        << c.command << " " << c.args.dump().substr(0, 120) << ": " << said;
    if (answer) {
      EXPECT_EQ((*answer)["success"], false) << said;
    }
  }
  const auto sent = log();
  for (auto e = sent.begin() + static_cast<std::ptrdiff_t>(sent_before); e != sent.end(); ++e)
    ADD_FAILURE() << "sent to " << e->header << ": " << e->request;
  EXPECT_EQ(block("726", "DE01"), one);

  // Nothing the adapter was sent changed how it frames: a write after all that works.
  const auto after = write("726", Json::array({Json::array({1, "2A0A8BBF"})}), false);
  EXPECT_EQ(after["success"], true) << after.dump();
}

// A muted adapter ends the write at the block it fell silent on: that block is sent once and
// said to be unknown, the later ones are said not to be written.
TEST_F(Safety, AMutedAdapterEndsTheWriteAtOnceAndSaysWhatEachBlockHolds) {
  start();
  sim_->control("after-write 726 1 mute");
  const auto result = write(
      "726",
      Json::array({Json::array({1, "2A0A8BBF"}), Json::array({2, "0600C1C7"}), Json::array({3, "40010C4D"})}),
      true);
  EXPECT_EQ(result["success"], false);
  ASSERT_EQ(result["errors"].size(), 3u) << result.dump();
  EXPECT_TRUE(
      result["errors"][0].get<std::string>().starts_with("Block 2: the link was lost during its write ("))
      << result.dump();
  EXPECT_TRUE(result["errors"][0].get<std::string>().ends_with(
      "); the module holds its old or its new bytes until it is read again"))
      << result.dump();
  EXPECT_EQ(result["errors"][1], "Connection lost during write operation");
  EXPECT_EQ(result["errors"][2], "Block 3 was not written: the link was lost before it");
  EXPECT_EQ(failures(result), Json::array({Json::array({2, "AdapterDisconnected"}),
                                           Json::array({nullptr, "AdapterDisconnected"}),
                                           Json::array({3, "AdapterDisconnected"})}));
  EXPECT_EQ(result["interrupted"]["blocksWritten"], Json::array({1})) << result.dump();
  EXPECT_EQ(call("get_connection_status"), Json("lost"));
}

TEST_F(Safety, OneRejectedBlockAmongThree) {
  start();
  sim_->control("reject-write 726 2 22");
  const auto result = write("726",
                            Json::array({Json::array({1, "2A0A8BBF"}), Json::array({2, block("726", "DE02")}),
                                         Json::array({3, "40010D4E"})}),
                            true);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["verification_passed"], false);
  EXPECT_EQ(result["errors"],
            Json::array({"Block 2 write failed: " + OBDError::module_error("22").message()}));
  EXPECT_EQ(failures(result), Json::array({Json::array({2, "ModuleError"})}));
  EXPECT_EQ(block("726", "DE01"), "2A0A8BBF");
  EXPECT_EQ(block("726", "DE03"), "40010D4E");

  // Back to the default session, and no read-back after it.
  const auto all = requests("726");
  const auto back = std::find(all.begin(), all.end(), "1001");
  ASSERT_NE(back, all.end());
  EXPECT_TRUE(std::none_of(back, all.end(), [](const std::string& r) { return r.starts_with("22"); }));
}

TEST_F(Safety, CablePulledAfterTheFirstBlock) {
  start();
  sim_->control("after-write 726 1 unplug");
  const auto result = write(
      "726",
      Json::array({Json::array({1, "2A0A8BBF"}), Json::array({2, "0600C1C7"}), Json::array({3, "40010C4D"})}),
      true);
  EXPECT_EQ(result["success"], false);
  ASSERT_FALSE(result["errors"].empty());
  // The pull cut the next block's write: the module is said to hold either, the last one none.
  ASSERT_EQ(result["errors"].size(), 3u) << result.dump();
  EXPECT_TRUE(
      result["errors"][0].get<std::string>().starts_with("Block 2: the link was lost during its write"));
  EXPECT_EQ(result["errors"][1], "Connection lost during write operation");
  EXPECT_EQ(result["errors"][2], "Block 3 was not written: the link was lost before it");
}

TEST_F(Safety, ReadBackThatDiffersFailsVerification) {
  start();
  sim_->control("misread 726 1 2A 0A 8A BE");
  const auto result = write("726", Json::array({Json::array({1, "2A0A8BBF"})}), true);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["verification_passed"], false);
  EXPECT_EQ(result["errors"], Json::array({"Verification failed: data mismatch"}));
  EXPECT_EQ(failures(result), Json::array({Json::array({nullptr, "VerificationFailed"})}));
  EXPECT_EQ(block("726", "DE01"), "2A0A8BBF") << "written, but not read back as such";
}

TEST_F(Safety, RestoreWritesToTheModuleTheBackupNames) {
  start();
  auto backup = to_json(BackupData{"2025-01-31T14:05:09Z", "720", {"720", {{2, "06004147"}}}, {}});
  const auto result = call("restore_backup", {{"backup", backup}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["success"], true) << result->dump();
  EXPECT_EQ(block("720", "DE02"), "06004147");
  EXPECT_EQ(requests("720", "2E"), std::vector<std::string>{"2EDE0206004147"});
  EXPECT_TRUE(requests("726", "2E").empty());

  // A file whose two module ids differ names no module: refused, nothing written.
  backup["module_id"] = "726";
  const auto mixed = call("restore_backup", {{"backup", backup}});
  ASSERT_FALSE(mixed);
  EXPECT_NE(mixed.error().message().find("does not match"), std::string::npos) << mixed.error();
  EXPECT_TRUE(requests("726", "2E").empty());

  backup["module_id"] = "72O";
  const auto refused = call("restore_backup", {{"backup", backup}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("invalid module address"), std::string::npos) << refused.error();
}

TEST_F(Safety, AdapterRestartStopsTheWriteAndItsSettingsComeBack) {
  start();
  sim_->control("after-write 726 1 brownout");
  const auto result = write(
      "726",
      Json::array({Json::array({1, "2A0A8BBF"}), Json::array({2, "0600C1C7"}), Json::array({3, "40010D4E"})}),
      true);
  EXPECT_EQ(result["success"], false);
  const auto errors = result["errors"].dump();
  EXPECT_NE(errors.find("LV RESET"), std::string::npos) << errors;
  EXPECT_EQ(result["errors"].back(),
            "Adapter reset during write operation: the remaining blocks were not written");
  EXPECT_EQ(requests("726", "2E"), std::vector<std::string>{"2EDE012A0A8BBF"}) << "nothing after the restart";

  // The adapter is set up again (on MS-CAN) before the next request, which works.
  const auto read = call("read_module", {{"moduleId", "726"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["blocks"][0]["data"], "2A0A8BBF");
  EXPECT_EQ(log().back().bus, "MS-CAN");
}

TEST_F(Safety, WriteFramesStayUnderTheirHeaderWhileLiveDataRuns) {
  start();
  // Steps this far apart get a tester present in between: keep the session open at every step.
  run([](AppState& state) -> boost::asio::awaitable<bool> {
    (co_await state.safety->lock())->value().set_session_keep_alive(1ms);
    co_return true;
  }(*state_));
  Json result;
  with_live_data([&] {
    result = write("726",
                   Json::array({Json::array({1, "2A0A8BBF"}), Json::array({2, "0600C1C7"}),
                                Json::array({3, "40010D4E"})}),
                   true);
  });
  EXPECT_EQ(result["success"], true) << result.dump();

  std::size_t write_frames = 0;
  bool kept_alive = false;
  for (const auto& e : log()) {
    const bool coding = e.request.starts_with("2E") || e.request.starts_with("10") || e.request == "3E00";
    if (!coding) continue;
    EXPECT_EQ(e.header, "726") << e.request;
    write_frames += e.request.starts_with("2E");
    kept_alive = kept_alive || e.request == "3E00";
  }
  EXPECT_EQ(write_frames, 3u);
  EXPECT_TRUE(kept_alive);
  EXPECT_GT(requests("7DF").size() + requests("7E0").size(), 0u) << "live data ran meanwhile";
}

// Connecting again (another adapter, the cable plugged back in) starts from the adapter's own
// network: the network chosen on the earlier link is selected again when asked for.
// A network switch asked for during a write waits until the write has ended: no block of it
// goes out on the other network.
TEST_F(Safety, NetworkSwitchesWaitForTheWriteToEnd) {
  start();
  const auto held = call("read_blocks", {{"moduleId", "726"}, {"blocks", {1, 2, 3}}});
  ASSERT_TRUE(held) << held.error();
  Json blocks = Json::array();
  for (const auto& b : (*held)["blocks"]) blocks.push_back(Json::array({b["block_number"], b["data"]}));

  std::atomic<bool> writing{true};
  std::thread switcher([&] {
    // From the moment the write has begun on the body module's network.
    while (writing) {
      const auto progress = call("get_write_progress");
      if (progress && !progress->is_null()) break;
    }
    for (bool hs = true; writing; hs = !hs) call("switch_bus", {{"bus", hs ? "HS-CAN" : "MS-CAN"}});
  });
  const auto result = call("write_module", {{"moduleId", "726"}, {"blocks", blocks}, {"autoBackup", true}});
  writing = false;
  switcher.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["success"], true) << result->dump();
  std::size_t written = 0;
  for (const auto& e : log()) {
    if (e.header != "726" || !e.request.starts_with("2EDE")) continue;
    ++written;
    EXPECT_EQ(e.bus, "MS-CAN") << e.request;
  }
  EXPECT_EQ(written, 3u);
}

// The write's progress is answered while the write holds the safety manager, step by step.
TEST_F(Safety, WriteProgressIsToldWhileTheWriteRuns) {
  start({"--wire", "--latency", "20"});
  const auto held = call("read_blocks", {{"moduleId", "726"}, {"blocks", {1, 2, 3}}});
  ASSERT_TRUE(held) << held.error();
  Json blocks = Json::array();
  for (const auto& b : (*held)["blocks"]) blocks.push_back(Json::array({b["block_number"], b["data"]}));

  std::atomic<bool> writing{true};
  std::vector<std::string> seen;
  std::thread watcher([&] {
    while (writing) {
      const auto progress = call("get_write_progress");
      if (!progress || progress->is_null()) continue;
      std::string step = (*progress)["step"];
      if (step == "write")
        step += " " + (*progress)["block"].dump() + " " + (*progress)["blocks_done"].dump();
      EXPECT_EQ((*progress)["module_id"], "726");
      EXPECT_EQ((*progress)["blocks_total"], 3);
      if (seen.empty() || seen.back() != step) seen.push_back(step);
    }
  });
  const auto result = write("726", blocks, true);
  writing = false;
  watcher.join();
  EXPECT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"backup", "session", "write 1 0", "write 2 1", "write 3 2", "verify"}));
  EXPECT_TRUE(call("get_write_progress")->is_null());
}

TEST_F(Safety, ReconnectingForgetsTheNetworkOfTheEarlierLink) {
  start();
  start();
  const auto read = call("read_module", {{"moduleId", "726"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["blocks"][0]["data"], block("726", "DE01"));
}

// The fault soak: live data polls the powertrain module back to back while a verified write and
// then a restore run on the gateway module, on the same network, and the simulator sets off one
// fault of its control set during each. Whatever the fault, the
// write and the restore end in the fault's own error, no backup file is lost or left half
// written, no request goes out under another module's header, and once the fault is gone the
// restore brings the module back to its backup.
struct Fault {
  const char* name;
  std::vector<std::string> arm;   // control lines before the write and again before the restore
  std::string error;              // in the errors of both; empty: both get over it and succeed
  std::vector<std::string> lift;  // control lines that end it; empty: plug in a new adapter
  // The link is seen lost: the restore right after the lift either finds it connected again and
  // succeeds, or is refused with this until the adapter is found again.
  std::string restore_refusal{};
};

class FaultSoak : public Safety, public testing::WithParamInterface<Fault> {
 protected:
  // Every file in the backup folder, with its bytes.
  std::map<std::string, std::string> backup_contents() const {
    std::map<std::string, std::string> out;
    for (const auto& name : backup_files()) out[name] = backup_text(name);
    return out;
  }
  // The backups made so far are all there, unchanged, and every file is a whole backup.
  void expect_backups_intact(const std::map<std::string, std::string>& earlier) {
    const auto now = backup_contents();
    for (const auto& [name, text] : earlier) {
      const auto found = now.find(name);
      ASSERT_NE(found, now.end()) << name << " was lost";
      EXPECT_EQ(found->second, text) << name << " changed";
    }
    for (const auto& [name, text] : now) {
      EXPECT_TRUE(name.ends_with(".json") && !name.starts_with(".")) << "left behind: " << name;
      EXPECT_TRUE(call("read_backup", {{"filename", name}})) << name << " is not a whole backup";
    }
  }
  // The coding requests went to the gateway module, the live data to the powertrain.
  void expect_headers_right(const std::vector<Logged>& entries) {
    for (const auto& e : entries) {
      const bool coding = e.request.starts_with("2E") || e.request.starts_with("10") ||
                          e.request.starts_with("3E") || e.request.starts_with("22DE");
      if (coding) {
        EXPECT_EQ(e.header, "716") << e.request;
      }
      if (e.request.starts_with("01")) {
        EXPECT_TRUE(e.header == "7E0" || e.header == "7DF") << e.request;
      }
    }
  }
  static std::string errors_of(const Json& result) { return result["errors"].dump(); }
};

TEST_P(FaultSoak, WriteAndRestoreEndInTheFaultsErrorAndNothingIsLost) {
  const auto& fault = GetParam();
  start({}, false);
  state_->adapter->set_timeout_ms(500);
  const auto original = call("create_backup", {{"moduleId", "716"}});
  ASSERT_TRUE(original) << original.error();
  const Json blocks =
      Json::array({Json::array({1, "2A0A8BBF"}), Json::array({2, "0600C1C7"}), Json::array({3, "40010D4E"})});
  auto backups = backup_contents();

  const auto arm = [&] {
    for (const auto& line : fault.arm) ASSERT_EQ(sim_->control(line), "OK") << line;
  };
  // Ends the fault, or plugs in a new adapter when the old one is gone; what went out under the
  // old one is checked first.
  const auto lift = [&] {
    expect_headers_right(log());
    if (fault.lift.empty()) {
      start({}, false);
      state_->adapter->set_timeout_ms(500);
    }
    for (const auto& line : fault.lift) ASSERT_EQ(sim_->control(line), "OK") << line;
  };
  Json written, restored;
  const int readings = with_live_data([&] {
    arm();
    written = write("716", blocks, true);
    expect_backups_intact(backups);
    backups = backup_contents();
    lift();
    if (fault.restore_refusal.empty()) arm();
    const auto answer = call("restore_backup", {{"backup", *original}});
    ASSERT_TRUE(answer) << answer.error();
    restored = *answer;
  });
  EXPECT_GT(readings, 0) << "live data ran meanwhile";
  for (const auto* result : {&written, &restored}) {
    auto error = fault.error;
    if (result == &restored && !fault.restore_refusal.empty())
      error = (*result)["success"] == true ? "" : fault.restore_refusal;
    if (error.empty()) {
      EXPECT_EQ((*result)["success"], true) << result->dump();
      EXPECT_EQ((*result)["verification_passed"], true) << result->dump();
    } else {
      EXPECT_EQ((*result)["success"], false) << result->dump();
      EXPECT_NE(errors_of(*result).find(error), std::string::npos) << errors_of(*result);
    }
  }
  expect_backups_intact(backups);

  // The fault gone, the restore brings the backup back (a link seen lost is connected again first).
  lift();
  for (auto until = std::chrono::steady_clock::now() + 30s;
       call("get_connection_status", {}) != Json("connected") && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  const auto recovered = call("restore_backup", {{"backup", *original}});
  ASSERT_TRUE(recovered) << recovered.error();
  // The row of the fault matrix, on standard error: the adapter's trace is on standard output.
  std::fprintf(stderr, "fault matrix | %s | %s, %s | %s, %s | %s | %d live readings |\n", fault.name,
               written["success"] == true ? "succeeded" : "failed", errors_of(written).c_str(),
               restored["success"] == true ? "succeeded" : "failed", errors_of(restored).c_str(),
               (*recovered)["success"] == true ? "restored" : errors_of(*recovered).c_str(), readings);
  EXPECT_EQ((*recovered)["success"], true) << recovered->dump();
  for (const auto& b : (*original)["data"]["blocks"]) {
    char did[5];
    std::snprintf(did, sizeof did, "DE%02X", b["block_number"].get<int>());
    EXPECT_EQ(block("716", did), b["data"]) << did;
  }
  expect_backups_intact(backups);
  expect_headers_right(log());
}

const std::string kLowVoltage = "SAFETY ABORT: Battery voltage too low for writing (11.0V)";

INSTANTIATE_TEST_SUITE_P(
    Matrix, FaultSoak,
    testing::Values(
        Fault{"unplug", {"after-write 716 1 unplug"}, "Connection lost during write operation", {}},
        Fault{"brownout",
              {"after-write 716 1 brownout"},
              "Adapter reset during write operation: the remaining blocks were not written",
              {"voltage 12.6"}},
        // Several silent answers in a row: the link is lost, and nothing goes out until the
        // adapter answers again and the connection is made anew.
        Fault{"mute",
              {"after-write 716 1 mute"},
              "Block 2: the link was lost during its write",
              {"unmute"},
              "Adapter not connected"},
        // Noise instead of the answer to the first block's write: the write is tried
        // again, and the read-back shows it took.
        Fault{"garbage", {"after-write 716 1 garbage"}, "", {"voltage 12.6"}},
        Fault{"silence",
              {"after-write 716 1 silence"},
              "Block 2: its write failed (No data received from module 716), and it could not be read back",
              {"unsilence 716"}},
        Fault{"reject_write",
              {"reject-write 716 1 22"},
              "Block 1 write failed: " + OBDError::module_error("22").message(),
              {"accept-write 716 1"}},
        Fault{"low_voltage", {"voltage 11.0"}, kLowVoltage, {"voltage 12.6"}}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// An adapter that reads the module but cannot tell the VIN nor its own identity.
TEST(SafetyScripted, MetadataThatCannotBeReadIsNull) {
  test::TempDataDir data;
  test::PtyResponder responder([](const std::string& cmd) {
    if (cmd == "22DE01") return std::vector{test::PtyResponder::answer({"62 DE 01 11 22 33 66"})};
    if (cmd.starts_with("22DE")) return std::vector{test::PtyResponder::answer({"7F 22 31"})};
    if (cmd == "0100") return std::vector{test::PtyResponder::answer({"NO DATA"})};
    if (cmd == "ATI") return std::vector{test::PtyResponder::answer({"?"})};
    return std::vector{test::PtyResponder::answer({"OK"})};
  });
  test::AsyncRuntime runtime{2};
  auto adapter = std::make_shared<elm327::ELM327Adapter>(runtime.executor(), std::nullopt, false);
  ASSERT_TRUE(runtime.run(adapter->open_port(responder.path(), 38400)));
  runtime.run(adapter->set_status(elm327::ConnectionStatus::connected));
  SafetyManager manager(adapter);

  const auto backup = runtime.run(manager.create_backup("726"));
  ASSERT_TRUE(backup) << backup.error().message();
  EXPECT_EQ(backup->data.blocks, (std::vector<asbuilt::BlockData>{{1, "11223366"}}));
  EXPECT_EQ(backup->metadata, BackupMetadata{});
  EXPECT_EQ(manager.last_backup(), *backup);
  EXPECT_EQ(runtime.run(manager.list_backups("726"))->size(), 1u);

  // Called past the argument checks with something that is not a module address: refused, and
  // no file anywhere.
  EXPECT_FALSE(runtime.run(manager.create_backup("../726")));
  EXPECT_EQ(runtime.run(manager.list_backups(std::nullopt))->size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(data.root() / "kestrune"), fs::directory_iterator()), 1);
}

// A module that says "response pending" (7F xx 78) before its answers to the session and to a
// block write, each in the same answer of the adapter: the block is written once and verified.
// When the pending notice is all that comes, the write fails, and the request is not repeated.
TEST(SafetyScripted, ResponsePendingIsNeitherAnAnswerNorAReasonToAskAgain) {
  struct Case {
    std::vector<std::string> write_answer;
    bool written;
  };
  for (const auto& c : {Case{{"7F 2E 78", "6E DE 01"}, true}, Case{{"7F 2E 78"}, false}}) {
    test::TempDataDir data;
    auto held = std::make_shared<std::string>("11 22 33 66");
    test::PtyResponder responder([held, c](const std::string& cmd) {
      using test::PtyResponder;
      if (cmd == "22DE01") return std::vector{PtyResponder::answer({"62 DE 01 " + *held})};
      if (cmd.starts_with("22DE")) return std::vector{PtyResponder::answer({"7F 22 31"})};
      if (cmd.starts_with("2EDE01")) {
        if (c.written) {
          std::string spaced;
          for (std::size_t i = 6; i + 1 < cmd.size(); i += 2)
            spaced += (spaced.empty() ? "" : " ") + cmd.substr(i, 2);
          *held = spaced;
        }
        return std::vector{PtyResponder::answer(c.write_answer)};
      }
      if (cmd == "1003" || cmd == "1001")
        return std::vector{PtyResponder::answer({"7F 10 78", "50 " + cmd.substr(2) + " 00 32 01 F4"})};
      if (cmd == "0100") return std::vector{PtyResponder::answer({"NO DATA"})};
      return std::vector{PtyResponder::answer({"OK"})};
    });
    test::AsyncRuntime runtime{2};
    auto adapter = std::make_shared<elm327::ELM327Adapter>(runtime.executor(), std::nullopt, false);
    adapter->set_timeout_ms(300);
    ASSERT_TRUE(runtime.run(adapter->open_port(responder.path(), 38400)));
    runtime.run(adapter->set_status(elm327::ConnectionStatus::connected));
    SafetyManager manager(adapter);

    const auto result = runtime.run(manager.write_module("726", {{1, "12 22 33 67"}}, true));
    EXPECT_EQ(result.success, c.written) << to_json(result).dump();
    EXPECT_EQ(result.verification_passed, c.written) << to_json(result).dump();
    if (c.written) {
      EXPECT_EQ(result.errors, std::vector<std::string>{});
    }
    const auto commands = responder.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& cmd) { return cmd.starts_with("2EDE01"); }),
              1);
  }
}

namespace routing {

// What the simulator logged from entry `from` on.
std::vector<Logged> since(const std::vector<Logged>& log, std::size_t from) {
  return {log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end()};
}

}  // namespace routing

// The core selects each module's network itself: every request a command sends to a module goes
// out on the network the module table gives it, whatever network the adapter was left on.
TEST_F(Safety, EveryModuleCommandRunsOnItsModulesNetwork) {
  start({}, false);
  const auto original = call("create_backup", {{"moduleId", "726"}});
  ASSERT_TRUE(original) << original.error();
  struct Case {
    std::string name;
    Json args;
    std::string module;
  };
  const std::vector<Case> cases = {
      {"read_module", {{"moduleId", "720"}}, "720"},
      {"read_dtcs", {{"moduleAddress", "7E0"}}, "7E0"},
      {"read_blocks", {{"moduleId", "726"}, {"blocks", {1, 0x43}}}, "726"},
      {"read_did", {{"moduleId", "7D0"}, {"did", "F190"}}, "7D0"},
      {"send_can_frame", {{"moduleId", "720"}, {"data", "22DE01"}}, "720"},
      {"read_dtcs", {{"moduleAddress", "726"}}, "726"},
      {"read_ecu_software_info", {{"moduleAddress", "760"}}, "760"},
      {"create_backup", {{"moduleId", "741"}}, "741"},
      {"write_module", {{"moduleId", "726"}, {"blocks", {{1, "2A0A8BBF"}}}, {"autoBackup", true}}, "726"},
      {"read_live_data", Json::object(), "7E0"},
      {"restore_backup", {{"backup", *original}}, "726"},
      {"read_im_readiness", Json::object(), "7DF"},
  };
  for (const auto& c : cases) {
    const auto from = log().size();
    const auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    // The OBD broadcast address is on HS-CAN, where the engine modules answer it.
    const auto* entry = obd::find_module(c.module);
    const std::string network = entry ? entry->network : "HS-CAN";
    std::size_t to_module = 0;
    for (const auto& e : routing::since(log(), from)) {
      if (e.header != c.module) continue;
      ++to_module;
      EXPECT_EQ(e.bus, network) << c.name << " " << e.request;
    }
    EXPECT_GT(to_module, 0u) << c.name << " sent nothing to " << c.module;
  }
}

// A body module's work and live data at the same time: each waits for the other's network
// rather than sending on the wrong one, and live data after the body module's read has values.
TEST_F(Safety, BodyModuleWorkAndLiveDataNeverShareTheWrongNetwork) {
  start({}, false);
  const auto moves_before = state_->router->moves();
  const auto from = log().size();
  Json written;
  const int readings = with_live_data([&] {
    ASSERT_TRUE(call("read_module", {{"moduleId", "726"}}));
    written = write("726", Json::array({Json::array({1, "2A0A8BBF"})}), true);
  });
  EXPECT_EQ(written["success"], true) << written.dump();
  EXPECT_GT(readings, 0);
  for (const auto& e : routing::since(log(), from)) {
    if (const auto* entry = obd::find_module(e.header)) {
      EXPECT_EQ(e.bus, entry->network) << e.header << " " << e.request;
    }
  }
  const auto live = call("read_live_data");
  ASSERT_TRUE(live) << live.error();
  EXPECT_FALSE((*live)["rpm"].is_null()) << live->dump();
  EXPECT_GE(state_->router->moves() - moves_before, 2u);
}

// One mod on one MS-CAN module, from HS-CAN and back: one move there, one back.
TEST_F(Safety, AWriteToABodyModuleMovesTheAdapterOnceEachWay) {
  start({}, false);
  ASSERT_TRUE(call("read_live_data"));
  const auto moves_before = state_->router->moves();
  ASSERT_TRUE(call("read_blocks", {{"moduleId", "726"}, {"blocks", {0x43}}}));
  EXPECT_EQ(write("726", Json::array({Json::array({0x43, "20022AC10C"})}), true)["success"], true);
  ASSERT_TRUE(call("read_blocks", {{"moduleId", "726"}, {"blocks", {0x43}}}));
  EXPECT_EQ(state_->router->moves() - moves_before, 1u);
  ASSERT_TRUE(call("read_live_data"));
  EXPECT_EQ(state_->router->moves() - moves_before, 2u);
}

}  // namespace
}  // namespace kestrune::obd::safety
