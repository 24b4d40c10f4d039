// A session recorded from the adapter trace, replayed by the simulator in place of the truck: the
// application reaches the same results from the recording as it did from the truck.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "main/app_state.hpp"
#include "main/dispatcher.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/run_async.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune {
namespace {

using sim::testing::SimProcess;

// One run of the application: its state and command table over a connection to `port`.
class AppRun {
 public:
  explicit AppRun(const std::string& port) {
    state_->adapter->set_timeout_ms(2000);
    auto connected = runtime_.run(state_->adapter->connect(port));
    EXPECT_TRUE(connected) << connected.error().message();
  }

  Json call(const std::string& name, Json args = Json::object()) {
    std::promise<CommandResult> answered;
    EXPECT_TRUE(dispatcher_.dispatch(name, std::move(args),
                                     [&](CommandResult r) { answered.set_value(std::move(r)); }));
    auto result = answered.get_future().get();
    if (!result) return Json{{"failed", result.error().kind_name()}, {"message", result.error().message()}};
    // The time a value was read is the run's own, not the vehicle's.
    if (result->is_object()) result->erase("timestamp_ms");
    return *result;
  }

  // The session's results, in the order a user's first minutes ask for them.
  std::vector<Json> session() {
    return {call("read_vin"),
            call("read_dtcs", {{"moduleAddress", "7E0"}}),
            call("read_dtcs", {{"moduleAddress", "726"}}),
            call("read_module", {{"moduleId", "726"}}),
            call("read_live_data"),
            call("read_live_data")};
  }

  std::vector<std::string> trace() const { return state_->adapter->trace_log().lines(); }

 private:
  test::AsyncRuntime runtime_{2};
  std::shared_ptr<AppState> state_ = make_app_state(runtime_.executor());
  Dispatcher dispatcher_{runtime_.executor(), state_};
};

TEST(Replay, ARecordedSessionReplaysToTheSameResults) {
  test::TempDataDir dir;
  std::vector<Json> recorded;
  const auto file = dir.root() / "session-trace.log";
  {
    SimProcess truck;
    AppRun run(truck.path());
    recorded = run.session();
    std::ofstream out(file);
    // As a problem report holds it: other text around the trace is passed over.
    out << "Kestrune problem report\nAdapter: ELM327 v1.5\n\n";
    for (const auto& line : run.trace()) out << line << "\n";
  }
  ASSERT_EQ(recorded[0], Json("1FTFW1E50PFA12345"));
  ASSERT_FALSE(recorded[2].contains("failed")) << recorded[2].dump();
  ASSERT_FALSE(recorded[3].contains("failed")) << recorded[3].dump();

  SimProcess replay({"--replay", file.string(), "--replay-speed", "0"});
  AppRun again(replay.path());
  const auto replayed = again.session();
  ASSERT_EQ(replayed.size(), recorded.size());
  for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(replayed[i], recorded[i]) << "result " << i;
}

// tests/replays: each case is a recording (NAME.log: an adapter trace or a problem report) and
// NAME.case.json: the calls made on it, their results, and the simulator arguments it was
// recorded with, if it was (a profile named relative to the folder). Each recording is replayed through the
// core and must give those results.
//
// KESTRUNE_REPLAY_RECORD=1 records every case that names its simulator arguments anew (and
// writes both files); KESTRUNE_REPLAY_ACCEPT=1 takes the replay's results as the expected ones,
// for a new recording whose results were read and found right.
namespace fs = std::filesystem;

Json run_calls(AppRun& run, const Json& calls) {
  Json results = Json::array();
  for (const auto& c : calls)
    results.push_back(run.call(c.at("command").get<std::string>(), c.value("args", Json::object())));
  return results;
}

Json read_json(const fs::path& file) {
  std::ifstream in(file);
  return Json::parse(in);
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
}

TEST(Replay, EveryRecordedCaseGivesItsResults) {
  const fs::path folder = KESTRUNE_REPLAYS_DIR;
  const bool record = std::getenv("KESTRUNE_REPLAY_RECORD") != nullptr;
  const bool accept = std::getenv("KESTRUNE_REPLAY_ACCEPT") != nullptr;
  std::set<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(".case.json")) cases.insert(entry.path());
  }
  ASSERT_FALSE(cases.empty()) << "no case in " << folder;
  for (const auto& file : cases) {
    SCOPED_TRACE(file.filename().string());
    auto spec = read_json(file);
    auto name = file.filename().string();
    name.resize(name.size() - std::string_view(".case.json").size());
    const auto recording = folder / (name + ".log");
    if (record && spec.contains("recordedWith")) {
      auto args = spec["recordedWith"].get<std::vector<std::string>>();
      for (auto& arg : args) {
        if (arg.starts_with("profiles/")) arg = (folder / arg).string();
      }
      SimProcess truck(args);
      AppRun run(truck.path());
      const auto results = run_calls(run, spec.at("calls"));
      std::string trace;
      for (const auto& line : run.trace()) trace += line + "\n";
      write_text(recording, trace);
      for (std::size_t i = 0; i < results.size(); ++i) spec["calls"][i]["result"] = results[i];
      write_text(file, spec.dump(2) + "\n");
    }
    SimProcess replay({"--replay", recording.string(), "--replay-speed", "0"});
    AppRun again(replay.path());
    const auto results = run_calls(again, spec.at("calls"));
    if (accept) {
      for (std::size_t i = 0; i < results.size(); ++i) spec["calls"][i]["result"] = results[i];
      write_text(file, spec.dump(2) + "\n");
      continue;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& call = spec["calls"][i];
      EXPECT_EQ(results[i], call.at("result"))
          << call.at("command").get<std::string>() << " " << call.value("args", Json::object()).dump();
    }
  }
}

}  // namespace
}  // namespace kestrune
