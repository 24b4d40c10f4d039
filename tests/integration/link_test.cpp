// Modules that answer "response pending" before their answer, an adapter unplugged and plugged
// back in, and the writes a lost link cuts off: the command layer against the virtual truck, and
// scripted adapters for final answers that never come.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/dispatcher.hpp"
#include "obd/asbuilt/as_built.hpp"
#include "obd/safety/safety_manager.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/command_harness.hpp"
#include "support/pty_responder.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune::obd {
namespace {

using namespace std::chrono_literals;
using elm327::ELM327Adapter;
using safety::SafetyManager;
using sim::testing::SimProcess;
using test::PtyResponder;
using Steps = std::vector<PtyResponder::Step>;

constexpr const char* kNotConnected = "Adapter not connected";
constexpr const char* kClearToken = "I_CONFIRM_CLEAR_DTCS";

// A command's answer as text: its error, or its result as JSON.
std::string text_of(const CommandResult& result) {
  return result ? result->dump() : result.error().message();
}

// Looks at `done` every few milliseconds until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// "DE18" for block 0x18.
std::string did_of(int block) {
  char did[8];
  std::snprintf(did, sizeof did, "DE%02X", block);
  return did;
}

// The command layer over the virtual truck, reached through a link to its pty the way a udev
// rule names a USB adapter: unplugging takes the link away, plugging in puts it back.
class Link : public test::CommandHarness {
 protected:
  // Connects through the command (which starts the link watch) and moves to the body control
  // module's network.
  void start(std::vector<std::string> sim_args = {}) {
    sim_args.insert(sim_args.end(), {"--link", link_.string()});
    sim_.emplace(std::move(sim_args));
    state_->adapter->set_timeout_ms(2000);
    const auto connected = call("connect_adapter", {{"port", link_.string()}});
    ASSERT_TRUE(connected) << connected.error();
    const auto switched = call("switch_bus", {{"bus", "MS-CAN"}});
    ASSERT_TRUE(switched) << switched.error();
  }

  std::string status() {
    const auto answer = call("get_connection_status");
    return answer ? answer->get<std::string>() : answer.error().message();
  }
  bool reaches(const std::string& wanted) {
    return eventually([&] { return status() == wanted; });
  }

  std::size_t log_size() const { return Json::parse(sim_->control("log")).size(); }
  // How many requests the truck took under `header` that start with `prefix`, from log entry
  // `from` on.
  std::size_t sent(const std::string& header, const std::string& prefix, std::size_t from = 0) const {
    const auto log = Json::parse(sim_->control("log"));
    std::size_t n = 0;
    for (std::size_t i = from; i < log.size(); ++i) {
      n += log[i]["header"] == header && log[i]["request"].get<std::string>().starts_with(prefix);
    }
    return n;
  }

  Json module_state(const std::string& address) const {
    const auto state = Json::parse(sim_->control("state"));
    for (const auto& m : state["modules"]) {
      if (m["address"] == address) return m;
    }
    return {};
  }
  std::string block(const std::string& module, const std::string& did) const {
    return module_state(module)["as_built"].value(did, "");
  }

  Json write(const Json& blocks) {
    const auto result = call("write_module", {{"moduleId", "726"}, {"blocks", blocks}, {"autoBackup", true}});
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }

  // A command answered by an application started afresh over the same data folder.
  CommandResult call_in_new_app(const std::string& name) {
    Dispatcher fresh{runtime_.executor(), make_app_state(runtime_.executor())};
    std::promise<CommandResult> answered;
    EXPECT_TRUE(
        fresh.dispatch(name, Json::object(), [&](CommandResult r) { answered.set_value(std::move(r)); }));
    return answered.get_future().get();
  }

  test::TempDataDir data_;
  std::filesystem::path link_ = data_.root() / "ttyOBD";
  std::optional<SimProcess> sim_;
};

// --- Response pending ----------------------------------------------------------------------

struct PendingCase {
  const char* name;
  std::vector<std::string> adapter;  // the simulator's adapter options
  int delay_ms;                      // from the module's pending notice to its final answer
  // How often the two-frame block DE18 goes out as the module's first read: twice when its late
  // answer could be heard only in part (a monitoring adapter sends no flow control).
  std::size_t long_block_requests;
};

class ResponsePending : public Link, public testing::WithParamInterface<PendingCase> {};

// The body module says "response pending" to a write, a clear and a read in turn; its final answer comes
// within the adapter's timer (20 ms: an adapter that waits for it hears it in the same answer) or after it
// (400 ms). Whatever the adapter, the operation succeeds with the module's own bytes, and no request goes out
// twice but a read first heard only in part.
TEST_P(ResponsePending, WriteClearAndReadSucceedAndGoOutOnce) {
  const auto& c = GetParam();
  start(c.adapter);
  const auto arm = [&](const std::string& services) {
    ASSERT_EQ(sim_->control("pending 726 " + std::to_string(c.delay_ms) + " " + services), "OK");
  };

  // Block 18 takes two frames, segmented by hand on these adapters: its first frame is 100D2EDE18...
  arm("2E");
  auto from = log_size();
  const auto result =
      write(Json::array({Json::array({1, "2A0A8BBF"}), Json::array({0x18, "020004000F00012A0141"})}));
  EXPECT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["verification_passed"], true) << result.dump();
  EXPECT_EQ(block("726", "DE01"), "2A0A8BBF");
  EXPECT_EQ(block("726", "DE18"), "020004000F00012A0141");
  EXPECT_EQ(sent("726", "2EDE01", from), 1u);
  EXPECT_EQ(sent("726", "100D2EDE18", from), 1u);

  // The body module refuses service 04 at once and clears with 14.
  arm("14");
  from = log_size();
  EXPECT_EQ(call("clear_dtcs", {{"moduleAddress", "726"}, {"confirmationToken", kClearToken}}), Json(true));
  EXPECT_EQ(sent("726", "14FFFFFF", from), 1u);
  EXPECT_EQ(module_state("726")["dtcs"]["stored"], Json::array());

  // Last: once a read was answered "pending", the module's reads all wait as long as the
  // adapter can. The first block (18) takes two frames.
  arm("22");
  from = log_size();
  const auto read = call("read_blocks", {{"moduleId", "726"}, {"blocks", {0x18, 1, 2}}});
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ((*read)["blocks"].size(), 3u) << read->dump();
  for (const auto& b : (*read)["blocks"]) {
    const auto did = did_of(b["block_number"].get<int>());
    EXPECT_EQ(b["data"], block("726", did)) << did;
  }
  EXPECT_EQ(sent("726", "22DE18", from), c.long_block_requests);
  EXPECT_EQ(sent("726", "22DE01", from), 1u);
  EXPECT_EQ(sent("726", "22DE02", from), 1u);
}

INSTANTIATE_TEST_SUITE_P(Adapters, ResponsePending,
                         testing::Values(PendingCase{"CountedQuick", {}, 20, 2},
                                         PendingCase{"CountedLate", {}, 400, 2},
                                         PendingCase{"UncountedQuick", {"--no-response-count"}, 20, 1},
                                         PendingCase{"UncountedLate", {"--no-response-count"}, 400, 2},
                                         PendingCase{"FrameCountingLate", {"--count-frames"}, 400, 2}),
                         [](const testing::TestParamInfo<PendingCase>& info) {
                           return std::string(info.param.name);
                         });

// A scripted adapter, marked connected, for a module whose final answer never comes: it
// announces a P2* of 100 ms in its session answer, and while the adapter monitors it says only
// "pending" again until the host stops the monitor.
class PendingForever : public testing::Test {
 protected:
  using Script = std::function<std::optional<Steps>(const std::string&)>;

  // `module` answers first; the session, the monitor and everything else answer as above.
  void start(Script module, std::string service) {
    responder_.emplace([module = std::move(module), service](const std::string& cmd) -> Steps {
      if (auto steps = module(cmd)) return *steps;
      if (cmd == "1003" || cmd == "1001")
        return {PtyResponder::answer({"50 " + cmd.substr(2) + " 00 32 00 0A"})};
      if (cmd == "ATMA") return {{"7F " + service + " 78\r", 0ms}, {"\rSTOPPED\r\r>", 500ms}};
      if (cmd.starts_with("22DE")) return {PtyResponder::answer({"7F 22 31"})};
      if (cmd == "0100") return {PtyResponder::answer({"41 00 BE 3E B8 11"})};
      if (cmd == "0902") return {PtyResponder::answer({"NO DATA"})};
      return {PtyResponder::answer({"OK"})};
    });
    adapter_->set_timeout_ms(500);
    ASSERT_TRUE(runtime_.run(adapter_->open_port(responder_->path(), 38400)));
    runtime_.run(adapter_->set_status(elm327::ConnectionStatus::connected));
  }

  // How many times `request` went out, with or without a response count.
  std::size_t sent(const std::string& request) const {
    std::size_t n = 0;
    for (const auto& cmd : responder_->commands()) n += PtyResponder::without_count(cmd) == request;
    return n;
  }
  std::size_t sent_starting(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& cmd : responder_->commands()) n += cmd.starts_with(prefix);
    return n;
  }

  test::TempDataDir data_;
  std::optional<PtyResponder> responder_;
  test::AsyncRuntime runtime_{2};
  std::shared_ptr<ELM327Adapter> adapter_ =
      std::make_shared<ELM327Adapter>(runtime_.executor(), std::nullopt, false);
};

// Block 3 of the module is cut by a pending notice whose answer never comes: the module read is
// an error, not a module of two blocks, and a write backed up by that read never goes ahead.
TEST_F(PendingForever, AReadCutByAPendingAnswerIsAnErrorAndNoWriteFollowsIt) {
  start(
      [](const std::string& cmd) -> std::optional<Steps> {
        if (cmd == "22DE01") return Steps{PtyResponder::answer({"62 DE 01 11 22 33 66"})};
        if (cmd == "22DE02") return Steps{PtyResponder::answer({"62 DE 02 01 02 03 06"})};
        if (cmd == "22DE03") return Steps{PtyResponder::answer({"7F 22 78"})};
        return std::nullopt;
      },
      "22");
  ASSERT_TRUE(runtime_.run(adapter_->send_can_frame("726", "1003", 1)));

  const auto read = runtime_.run(obd::asbuilt::read_module(*adapter_, "726"));
  ASSERT_FALSE(read) << "read as " << read->blocks.size() << " blocks";
  EXPECT_TRUE(ELM327Adapter::is_unfinished_answer(read.error())) << read.error().message();
  EXPECT_EQ(sent("22DE03"), 2u) << "asked once more, waiting as long as the adapter can";
  EXPECT_EQ(sent("22DE04"), 0u);

  SafetyManager manager(adapter_);
  for (const bool auto_backup : {true, false}) {
    const auto result = runtime_.run(manager.write_module("726", {{1, "12223367"}}, auto_backup));
    EXPECT_FALSE(result.success);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_TRUE(result.errors[0].starts_with("Backup failed: ")) << result.errors[0];
  }
  EXPECT_EQ(sent_starting("2E"), 0u);
  EXPECT_EQ(sent("1003"), 1u) << "no session was opened for a write";
}

// A block write that the module took ("pending") but never confirmed is sent once; reading the
// block back decides whether it took.
TEST_F(PendingForever, AnUnconfirmedWriteIsJudgedByReadingTheBlockBack) {
  struct Case {
    bool takes;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {true, {}},
      {false,
       {"Block 1: the module said it would answer and did not; it holds 11223366, not the new 12223367. "
        "The write did not take."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.takes ? "the write takes" : "the write does not take");
    auto held = std::make_shared<std::string>("11 22 33 66");
    start(
        [held, takes = c.takes](const std::string& cmd) -> std::optional<Steps> {
          if (cmd == "22DE01") return Steps{PtyResponder::answer({"62 DE 01 " + *held})};
          if (cmd.starts_with("2EDE01")) {
            if (takes) *held = "12 22 33 67";
            return Steps{PtyResponder::answer({"7F 2E 78"})};
          }
          return std::nullopt;
        },
        "2E");
    SafetyManager manager(adapter_);
    const auto result = runtime_.run(manager.write_module("726", {{1, "12223367"}}, true));
    EXPECT_EQ(result.success, c.takes) << safety::to_json(result).dump();
    EXPECT_EQ(result.verification_passed, c.takes);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(sent("2EDE0112223367"), 1u);
  }
}

// --- A lost link -----------------------------------------------------------------------------

// Unplugged, the connection is seen lost and every vehicle command is refused; plugged back in,
// the core connects by itself and is on the network it was on.
TEST_F(Link, UnpluggedAdapterIsLostThenReconnectedOnItsNetwork) {
  start();
  ASSERT_TRUE(call("read_module", {{"moduleId", "726"}}));
  ASSERT_EQ(sim_->control("unplug"), "OK");
  ASSERT_TRUE(reaches("lost")) << status();

  const auto lost = call("get_link_state");
  ASSERT_TRUE(lost) << lost.error();
  EXPECT_EQ((*lost)["status"], "lost");
  EXPECT_EQ((*lost)["port"], link_.string());
  EXPECT_EQ((*lost)["bus"], "MS-CAN");
  EXPECT_TRUE((*lost)["lostReason"].is_string() && !(*lost)["lostReason"].get<std::string>().empty())
      << lost->dump();
  EXPECT_EQ((*lost)["reconnects"], 0);

  // None answers sample data in place of the vehicle's.
  const std::vector<std::pair<std::string, Json>> vehicle_commands = {
      {"read_did", {{"moduleId", "726"}, {"did", "DE01"}}},
      {"send_can_frame", {{"moduleId", "726"}, {"data", "22DE01"}}},
      {"read_module", {{"moduleId", "726"}}},
      {"read_blocks", {{"moduleId", "726"}, {"blocks", Json::array({1})}}},
      {"read_vin", Json::object()},
      {"read_dtcs", {{"moduleAddress", "726"}}},
      {"clear_dtcs", {{"moduleAddress", "726"}, {"confirmationToken", kClearToken}}},
      {"create_backup", {{"moduleId", "726"}}},
      {"write_module",
       {{"moduleId", "726"}, {"blocks", Json::array({Json::array({1, "2A0A8BBF"})})}, {"autoBackup", true}}},
  };
  for (const auto& [name, args] : vehicle_commands) {
    const auto answer = text_of(call(name, args));
    EXPECT_NE(answer.find(kNotConnected), std::string::npos) << name << " answered " << answer;
  }

  ASSERT_EQ(sim_->control("plug"), "OK");
  ASSERT_TRUE(reaches("connected")) << text_of(call("get_link_state"));
  const auto back = call("get_link_state");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (Json{{"status", "connected"},
                         {"port", link_.string()},
                         {"bus", "MS-CAN"},
                         {"lostReason", nullptr},
                         {"reconnects", 1}}));

  // The body module answers without a network switch asked for.
  const auto from = log_size();
  const auto read = call("read_module", {{"moduleId", "726"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["blocks"][0]["data"], block("726", "DE01"));
  EXPECT_GT(sent("726", "22DE", from), 0u);
  EXPECT_EQ(sent("726", "", from), log_size() - from);
}

// The user lets the lost adapter go: plugged back in, it stays disconnected until connected by hand.
TEST_F(Link, DisconnectingWhileLostStopsTheReconnection) {
  start();
  ASSERT_EQ(sim_->control("unplug"), "OK");
  ASSERT_TRUE(reaches("lost")) << status();
  ASSERT_TRUE(call("disconnect_adapter"));
  ASSERT_EQ(sim_->control("plug"), "OK");

  // The link watch looks every half second: several looks, and none connects.
  EXPECT_FALSE(eventually([&] { return status() != "disconnected"; }, 3s)) << status();
  const auto link = call("get_link_state");
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ((*link)["status"], "disconnected");
  EXPECT_EQ((*link)["reconnects"], 0);

  const auto connected = call("connect_adapter", {{"port", link_.string()}});
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(status(), "connected");
}

// --- Writes cut off by a lost link ----------------------------------------------------------

const Json kThreeBlocks =
    Json::array({Json::array({1, "2A0A8BBF"}), Json::array({2, "0A51C11C"}), Json::array({3, "40010D4E"})});

// The write is kept on file, outlives the application, cannot be restored while the adapter is
// away, and once it is back the restore puts the module's blocks back as they were.
TEST_F(Link, AWriteCutOffIsKeptAndRestoredOnceTheAdapterIsBack) {
  start();
  std::map<std::string, std::string> before;
  for (const auto* did : {"DE01", "DE02", "DE03"}) before[did] = block("726", did);
  ASSERT_EQ(sim_->control("after-write 726 1 unplug"), "OK");

  const auto result = write(kThreeBlocks);
  EXPECT_EQ(result["success"], false);
  ASSERT_FALSE(result["errors"].empty()) << result.dump();
  EXPECT_EQ(result["errors"].back(), "Block 3 was not written: the link was lost before it") << result.dump();
  const auto cut = result["interrupted"];
  ASSERT_TRUE(cut.is_object()) << result.dump();
  EXPECT_EQ(cut["moduleId"], "726");
  EXPECT_EQ(cut["operation"], "write");
  EXPECT_EQ(cut["blocksWritten"], Json::array({1}));
  EXPECT_EQ(cut["blocksNotWritten"], Json::array({2, 3}));
  EXPECT_EQ(cut["backupPath"], result["backup_path"]);
  EXPECT_TRUE(cut["backupPath"].is_string());
  EXPECT_EQ(block("726", "DE01"), "2A0A8BBF");
  EXPECT_EQ(block("726", "DE02"), before["DE02"]);

  EXPECT_EQ(call("get_interrupted_writes"), Json::array({cut}));
  EXPECT_EQ(call_in_new_app("get_interrupted_writes"), Json::array({cut}));

  const Json id = {{"id", cut["id"]}};
  ASSERT_TRUE(reaches("lost")) << status();
  const auto refused = call("restore_interrupted_write", id);
  EXPECT_NE(text_of(refused).find(kNotConnected), std::string::npos) << text_of(refused);
  EXPECT_EQ(call("get_interrupted_writes")->size(), 1u);

  ASSERT_EQ(sim_->control("plug"), "OK");
  ASSERT_TRUE(reaches("connected")) << text_of(call("get_link_state"));
  const auto restored = call("restore_interrupted_write", id);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["success"], true) << restored->dump();
  EXPECT_EQ((*restored)["verification_passed"], true) << restored->dump();
  for (const auto& [did, data] : before) EXPECT_EQ(block("726", did), data) << did;
  EXPECT_EQ(call("get_interrupted_writes"), Json::array());
  EXPECT_EQ(test::failure_of(call("restore_interrupted_write", id)),
            (test::Failed{"NotFound", "No interrupted write " + cut["id"].get<std::string>()}));
}

// Dismissed, the record is gone and the module is left as the cut-off write left it.
TEST_F(Link, AWriteCutOffCanBeDismissed) {
  start();
  const auto third = block("726", "DE03");
  ASSERT_EQ(sim_->control("after-write 726 2 unplug"), "OK");
  const auto cut = write(kThreeBlocks)["interrupted"];
  ASSERT_TRUE(cut.is_object());
  EXPECT_EQ(cut["blocksWritten"], Json::array({1, 2}));
  EXPECT_EQ(cut["blocksNotWritten"], Json::array({3}));

  EXPECT_EQ(test::failure_of(call("dismiss_interrupted_write", {{"id", "726-1"}})),
            (test::Failed{"NotFound", "No interrupted write 726-1"}));
  EXPECT_EQ(call("dismiss_interrupted_write", {{"id", cut["id"]}}), Json(nullptr));
  EXPECT_EQ(call("get_interrupted_writes"), Json::array());
  EXPECT_EQ(call_in_new_app("get_interrupted_writes"), Json::array());
  EXPECT_EQ(block("726", "DE02"), "0A51C11C");
  EXPECT_EQ(block("726", "DE03"), third);
}

}  // namespace
}  // namespace kestrune::obd
