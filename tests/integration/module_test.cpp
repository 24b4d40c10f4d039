// Networks, module requests, data identifiers, As-Built blocks and the VIN: against the
// virtual truck, and against scripted adapters for the answers a truck rarely gives.
#include <gtest/gtest.h>

#include <future>

#include "main/commands/commands.hpp"
#include "main/dispatcher.hpp"
#include "obd/asbuilt/as_built.hpp"
#include "obd/safety/backup.hpp"
#include "obd/vehicle/identification.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/command_harness.hpp"
#include "support/pty_responder.hpp"
#include "support/run_async.hpp"

namespace kestrune::obd::elm327 {
namespace {

using namespace std::chrono_literals;
using sim::testing::SimProcess;
using test::PtyResponder;
using Lines = std::vector<std::string>;
using Steps = std::vector<PtyResponder::Step>;

Steps answer(const Lines& lines) {
  return {PtyResponder::answer(lines)};
}

// The command layer over an adapter connected to a fresh virtual truck.
class Truck : public test::CommandHarness {
 protected:
  void start(std::vector<std::string> sim_args = {}) {
    sim_.emplace(std::move(sim_args));
    state_->adapter->set_timeout_ms(2000);
    auto connected = runtime_.run(state_->adapter->connect(sim_->path()));
    ASSERT_TRUE(connected) << connected.error().message();
  }

  std::optional<SimProcess> sim_;
};

TEST_F(Truck, MsCanSwitchThenBodyModuleBlocks) {
  start();
  auto [switched, trace] = call_traced("switch_bus", {{"bus", "MS-CAN"}});
  ASSERT_TRUE(switched) << switched.error() << trace;
  EXPECT_NE(trace.find("TX: ATPB8104"), std::string::npos);
  EXPECT_NE(trace.find("Switched to MS-CAN via protocol B (125 kbps)"), std::string::npos);
  EXPECT_NE(trace.find("Switched to MidSpeed"), std::string::npos);

  const auto bcm = call("read_module", {{"moduleId", "726"}});
  ASSERT_TRUE(bcm) << bcm.error();
  EXPECT_EQ((*bcm)["module_id"], "726");
  ASSERT_GE((*bcm)["blocks"].size(), 2u);
  EXPECT_EQ((*bcm)["blocks"][0]["block_number"], 1);

  auto [again, again_trace] = call_traced("switch_bus", {{"bus", "MS-CAN"}});
  EXPECT_TRUE(again);
  EXPECT_NE(again_trace.find("Already on MidSpeed"), std::string::npos);
  EXPECT_EQ(again_trace.find("TX:"), std::string::npos) << "nothing is sent";

  // The user's choice of MS-CAN does not put the engine module out of reach: a request to it
  // takes the adapter to its network first.
  auto [pids, back_trace] = call_traced("send_can_frame", {{"moduleId", "7E0"}, {"data", "0100"}});
  ASSERT_TRUE(pids) << pids.error();
  EXPECT_TRUE((*pids)[0].get<std::string>().starts_with("41 00")) << pids->dump();
  EXPECT_LT(back_trace.find("TX: ATSP6"), back_trace.find("TX: 0100")) << back_trace;
}

TEST_F(Truck, HsCanRightAfterConnectingSendsProtocol6) {
  start();
  auto [switched, trace] = call_traced("switch_bus", {{"bus", "HS-CAN"}});
  EXPECT_TRUE(switched);
  EXPECT_NE(trace.find("TX: ATSP6"), std::string::npos) << "nothing is recorded when connecting";
}

TEST_F(Truck, CloneFallsBackToProtocol6AndRecordsMsCan) {
  start({"--clone"});
  auto [switched, trace] = call_traced("switch_bus", {{"bus", "MS-CAN"}});
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(test::count_of(trace, "TX: ATPB8104"), 1u);
  EXPECT_NE(
      trace.find(
          "Protocol B not supported (ELM327 clone?). Staying on HS-CAN — MS-CAN modules may not respond."),
      std::string::npos);
  EXPECT_NE(trace.find("TX: ATSP6"), std::string::npos);
  EXPECT_EQ(runtime_.run(state_->adapter->current_bus()), CANBus::MidSpeed);
  auto [again, again_trace] = call_traced("switch_bus", {{"bus", "MS-CAN"}});
  EXPECT_TRUE(again);
  EXPECT_NE(again_trace.find("Already on MidSpeed"), std::string::npos);
  EXPECT_EQ(again_trace.find("TX:"), std::string::npos);
}

// A body module read through an adapter without protocol B: the core moves the adapter itself,
// and the silence that follows says why, not only that nothing came.
TEST_F(Truck, CloneSaysWhyAnMsCanModuleIsSilent) {
  start({"--clone"});
  const auto read = call("read_module", {{"moduleId", "726"}});
  ASSERT_EQ(test::failure_of(read), (test::Failed{"NoData", "No data received from module 726"}));
  EXPECT_NE(read.error().hint().find("does not accept protocol B"), std::string::npos) << read.error().hint();
  // The engine module is on the network the adapter does reach.
  const auto pcm = call("read_module", {{"moduleId", "7E0"}});
  EXPECT_TRUE(pcm) << pcm.error();
}

TEST_F(Truck, VinAndIdentifiers) {
  start();
  EXPECT_EQ(call("read_vin"), Json("1FTFW1E50PFA12345"));
  const auto vin_did = call("read_did", {{"moduleId", "7E0"}, {"did", "F190"}});
  ASSERT_TRUE(vin_did) << vin_did.error();
  EXPECT_EQ(asbuilt::extract_did_data(vin_did->get<Lines>(), "F190"), "3146544657314535305046413132333435");
  EXPECT_EQ(test::failure_of(call("read_did", {{"moduleId", "7E0"}, {"did", "F1FF"}})),
            (test::Failed{"ModuleError",
                          "Module error code: 0x31 - Request out of range (invalid block number or data)"}));
}

// A write of a block longer than one frame carries: segmented by hand on a genuine
// ELM327, handed to the adapter as it is on an STN one. The module takes only blocks of
// their own length, so the test writes the longest block back with its bytes changed.
TEST_F(Truck, LongBlockWriteReachesTheModule) {
  for (const bool stn : {false, true}) {
    SCOPED_TRACE(stn ? "STN adapter" : "genuine ELM327");
    sim_.reset();
    start(stn ? std::vector<std::string>{"--stn"} : std::vector<std::string>{});
    ASSERT_TRUE(call("connect_adapter", {{"port", sim_->path()}}));  // the command makes the safety manager
    const auto blocks = call("read_module", {{"moduleId", "7D0"}});
    ASSERT_TRUE(blocks) << blocks.error();
    Json longest = (*blocks)["blocks"][0];
    for (const auto& b : (*blocks)["blocks"]) {
      if (b["data"].get<std::string>().size() > longest["data"].get<std::string>().size()) longest = b;
    }
    std::string data = longest["data"];
    ASSERT_GE(data.size(), 16u) << "needs a block of at least 8 bytes";
    data[0] = data[0] == '0' ? '1' : '0';
    char did[8];
    std::snprintf(did, sizeof did, "DE%02X", longest["block_number"].get<int>());

    auto [written, trace] = call_traced(
        "write_module",
        {{"moduleId", "7D0"}, {"blocks", {{longest["block_number"], data}}}, {"autoBackup", true}});
    ASSERT_TRUE(written) << written.error() << trace;
    EXPECT_EQ((*written)["success"], true) << written->dump();
    EXPECT_EQ(trace.find("Long request") != std::string::npos, !stn) << trace;
    const auto read = call("read_did", {{"moduleId", "7D0"}, {"did", did}});
    ASSERT_TRUE(read) << read.error();
    const auto held = asbuilt::extract_did_data(read->get<Lines>(), did);
    ASSERT_TRUE(held);
    // The module's checksum byte, where it keeps one, is the write's to correct.
    EXPECT_EQ(held->substr(0, held->size() - 2), data.substr(0, data.size() - 2));
    // Formatting is back on: ordinary requests still work.
    EXPECT_TRUE(call("send_can_frame", {{"moduleId", "7E0"}, {"data", "0100"}}));
  }
}

// Firmware without the response count reads the same blocks: the first request finds out, and
// the rest go without it.
TEST_F(Truck, FirmwareWithoutResponseCountReadsTheSameBlocks) {
  std::vector<Json> reads;
  for (const bool counts : {true, false}) {
    SCOPED_TRACE(counts ? "count taken" : "count refused");
    start(counts ? std::vector<std::string>{} : std::vector<std::string>{"--no-response-count"});
    ASSERT_TRUE(call("switch_bus", {{"bus", "MS-CAN"}}));
    auto [read, trace] = call_traced("read_module", {{"moduleId", "726"}});
    ASSERT_TRUE(read) << read.error() << trace;
    reads.push_back(*read);
    EXPECT_NE(trace.find(counts ? "Adapter takes a response count" : "Adapter refuses a response count"),
              std::string::npos)
        << trace;
    EXPECT_EQ(test::count_of(trace, "TX: 22DE021"), counts ? 1u : 0u) << trace;
  }
  EXPECT_EQ(reads[0], reads[1]);
}

TEST_F(Truck, ConcurrentCallersNeverSendToTheWrongModule) {
  start();
  ASSERT_TRUE(call("switch_bus", {{"bus", "MS-CAN"}}));
  std::atomic<bool> reading{true};
  auto poller = std::async(std::launch::async, [&] {
    int polls = 0;
    while (reading) {
      (void)call("send_can_frame", {{"moduleId", "7E0"}, {"data", "010C"}});
      ++polls;
    }
    return polls;
  });
  for (const auto* module : {"726", "720", "726"}) EXPECT_TRUE(call("read_module", {{"moduleId", module}}));
  reading = false;
  EXPECT_GT(poller.get(), 0);

  const auto log = Json::parse(sim_->control("log"));
  std::size_t module_reads = 0;
  for (const auto& entry : log) {
    const auto request = entry["request"].get<std::string>();
    if (request == "010C") {
      EXPECT_EQ(entry["header"], "7E0") << entry.dump();
    }
    if (request.starts_with("22DE")) {
      EXPECT_TRUE(entry["header"] == "726" || entry["header"] == "720") << entry.dump();
      ++module_reads;
    }
  }
  EXPECT_GT(module_reads, 0u);
}

// An adapter on a scripted pty, marked connected, for answers the truck does not give.
class Scripted : public testing::Test {
 protected:
  void start(PtyResponder::Script script) {
    responder_.emplace(std::move(script));
    ASSERT_TRUE(runtime_.run(adapter_.open_port(responder_->path(), 38400)));
    runtime_.run(adapter_.set_status(ConnectionStatus::connected));
  }
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.run(std::move(task));
  }
  Lines requests() const {
    Lines out;
    for (const auto& c : responder_->commands()) {
      if (!c.starts_with("ATSH")) out.push_back(c);
    }
    return out;
  }

  test::AsyncRuntime runtime_{2};
  ELM327Adapter adapter_{runtime_.executor(), std::nullopt, false};
  std::optional<PtyResponder> responder_;
};

TEST_F(Scripted, SendCanFrameJudgesTheAnswer) {
  struct Case {
    std::string request;
    Lines answer;
    std::optional<std::string> error;  // message, or lines expected unchanged
    std::size_t tries;
  };
  const std::vector<Case> cases = {
      // A refusal is the module's answer: asked once. "Busy, repeat the request" is asked again.
      {"22DE01",
       {"7F 22 31"},
       "Module error code: 0x31 - Request out of range (invalid block number or data)",
       1},
      {"22DE01", {"7F 22 21"}, "Module error code: 0x21 - Busy, repeat request", 3},
      {"22DE01", {"NO DATA"}, "No data received from module 726", 3},
      {"22DE01", {"62 DE 01 7D 0D 00 00"}, std::nullopt, 1},
      // Only module requests go out: an adapter command would change how every later exchange
      // is framed.
      {"ATSH7E0",
       {"OK"},
       "Protocol error: request 'ATSH7E0' for module 726 is not hexadecimal bytes: only module requests "
       "are sent, never adapter commands",
       0},
      // Two answers to one module's request: one of them is another module's, and neither is taken.
      {"22DE01",
       {"7F 22", "62 DE 01 00"},
       "Invalid response: More than one module answered 22DE01 to module 726: no answer is taken for it",
       3},
      // Nothing on the network took the frame: nobody answered.
      {"22DE01", {"CAN ERROR"}, "No data received from module 726", 3},
      // The adapter refused the line: that is no module's answer (the first attempt goes once
      // with the response count and once without).
      {"22DE01", {"?"}, "Invalid response: No module answered 22DE01 to 726", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.front());
    start([&](const std::string& cmd) {
      return cmd.starts_with("ATSH") && cmd != c.request ? answer({"OK"}) : answer(c.answer);
    });
    const auto result = run(adapter_.send_can_frame("726", c.request, 3));
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
    } else {
      EXPECT_EQ(result, c.answer);
    }
    EXPECT_EQ(requests().size() + (c.request.starts_with("AT") ? c.tries : 0), c.tries);
  }
}

// A module that asks to be asked again is, after a pause, under the header already set; a
// request with a response count is retried with it.
TEST_F(Scripted, RetriesArePausedAndGoUnderTheModulesHeader) {
  start(
      [](const std::string& cmd) { return cmd.starts_with("ATSH") ? answer({"OK"}) : answer({"7F 22 21"}); });
  ASSERT_FALSE(run(adapter_.send_can_frame("726", "22DE01", 3)));
  const auto events = responder_->events();
  std::vector<std::chrono::steady_clock::time_point> requests;
  Lines order;
  for (const auto& e : events) {
    if (e.kind != PtyResponder::Event::Kind::received) continue;
    order.push_back(e.command);
    if (!e.command.starts_with("AT")) requests.push_back(e.at);
  }
  EXPECT_EQ(order, (Lines{"ATSH726", "22DE011", "22DE011", "22DE011"}));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_GE(requests[1] - requests[0], 100ms);
  EXPECT_GE(requests[2] - requests[1], 100ms);
}

// The header command goes out only when the adapter may hold another header: the knowledge
// is dropped by anything that can change the header or leave it in doubt.
TEST_F(Scripted, HeaderIsSentOnlyWhenTheAdapterMayHoldAnother) {
  using Step = std::function<void()>;
  const auto request = [this](std::string module, std::string req) -> Step {
    return [=, this] { (void)run(adapter_.send_can_frame(module, req, 1)); };
  };
  const auto command = [this](std::string line) -> Step {
    return [=, this] { (void)run(adapter_.send_command(line)); };
  };
  const Step reconnect = [this] { ASSERT_TRUE(run(adapter_.open_port(responder_->path(), 38400))); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Lines sent;
    bool initialise = false;  // set up first, so that a restart counts as one
  };
  const std::vector<Case> cases = {
      {"same module",
       {request("726", "22DE01"), request("726", "22DE02")},
       {"ATSH726", "22DE011", "22DE021"}},
      {"case of the address",
       {request("7e0", "0105"), request("7E0", "0105")},
       {"ATSH7E0", "01051", "01051"}},
      {"other module",
       {request("726", "22DE01"), request("720", "22DE01"), request("726", "22DE02")},
       {"ATSH726", "22DE011", "ATSH720", "22DE011", "ATSH726", "22DE021"}},
      {"voltage question in between",
       {request("726", "22DE01"), command("ATRV"), request("726", "22DE02")},
       {"ATSH726", "22DE011", "ATRV", "22DE021"}},
      {"other AT command in between",
       {request("726", "22DE01"), command("AT SP 6"), request("726", "22DE02")},
       {"ATSH726", "22DE011", "AT SP 6", "ATSH726", "22DE021"}},
      {"header set from outside",
       {request("726", "22DE01"), command("at sh 720"), request("720", "22DE01")},
       {"ATSH726", "22DE011", "at sh 720", "22DE011"}},
      {"no answer",
       {request("726", "22DE0F"), request("726", "22DE01")},
       {"ATSH726", "22DE0F1", "ATSH726", "22DE011"}},
      // Silence: the adapter is asked whether it is there before anything else goes out.
      {"time-out",
       {request("726", "22DE0E"), request("726", "22DE01")},
       {"ATSH726", "22DE0E1", "ATRV", "ATSH726", "22DE011"}},
      {"reconnect",
       {request("726", "22DE01"), reconnect, request("726", "22DE01")},
       {"ATSH726", "22DE011", "ATSH726", "22DE011"}},
      {"restart notice",
       {request("726", "22DE0D"), request("726", "22DE01")},
       {"ATSH726", "22DE0D1", "ATE0", "ATL0", "ATS1", "ATH0", "ATAT1", "ATCAF1", "ATSP6", "ATSH726",
        "22DE011"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start([](const std::string& cmd) -> Steps {
      if (cmd == "ATZ") return answer({"ELM327 v1.5"});
      if (cmd.starts_with("AT") || cmd.starts_with("at")) return answer({cmd == "ATRV" ? "12.6V" : "OK"});
      if (cmd == "22DE0F") return answer({"NO DATA"});
      if (cmd == "22DE0E") return {};
      if (cmd == "22DE0D") return answer({"LV RESET"});
      return answer({"62 DE 01 11"});
    });
    adapter_.set_timeout_ms(300);
    if (c.initialise) {
      ASSERT_TRUE(run(adapter_.initialize()));
    }
    const auto before = responder_->commands().size();
    for (const auto& step : c.steps) step();
    const auto all = responder_->commands();
    EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
  }
}

// The response count is used for requests to one module once the adapter has taken it; an
// adapter that refuses it gets the plain request at once and from then on.
TEST_F(Scripted, ResponseCountOnlyWhereOneModuleAnswersAndTheAdapterTakesIt) {
  const auto script = [](const std::string& cmd) -> Steps {
    if (cmd.starts_with("AT")) return answer({"OK"});
    if (cmd == "0100") return answer({"41 00 BE 3F A8 13", "41 00 98 18 00 01"});
    return answer({"62 DE 01 11"});
  };
  for (const auto counts : {PtyResponder::Counts::taken, PtyResponder::Counts::refused}) {
    const bool taken = counts == PtyResponder::Counts::taken;
    SCOPED_TRACE(taken ? "taken" : "refused");
    responder_.emplace(script, counts);
    ELM327Adapter adapter(runtime_.executor(), std::nullopt, true);
    ASSERT_TRUE(run(adapter.open_port(responder_->path(), 38400)));
    run(adapter.set_status(ConnectionStatus::connected));
    testing::internal::CaptureStdout();
    const auto everyone = run(adapter.send_can_frame("7DF", "0100", 1));
    const auto first = run(adapter.send_can_frame("726", "22DE01", 1));
    const auto second = run(adapter.send_can_frame("726", "22DE01", 1));
    const auto trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(everyone, (Lines{"41 00 BE 3F A8 13", "41 00 98 18 00 01"})) << "both answers of a broadcast";
    EXPECT_EQ(first, Lines{"62 DE 01 11"});
    EXPECT_EQ(second, Lines{"62 DE 01 11"});
    const Lines sent = taken ? Lines{"ATSH7DF", "0100", "ATSH726", "22DE011", "22DE011"}
                             : Lines{"ATSH7DF", "0100", "ATSH726", "22DE011", "22DE01", "ATSH726", "22DE01"};
    EXPECT_EQ(responder_->commands(), sent);
    EXPECT_NE(trace.find(taken ? "Adapter takes a response count" : "Adapter refuses a response count"),
              std::string::npos)
        << trace;
    EXPECT_EQ(adapter.stats().counted_requests, taken ? 2u : 0u);
  }
}

TEST_F(Scripted, SpbRefusedLeavesTheRecordAsItWas) {
  start([](const std::string& cmd) { return cmd == "ATSPB" ? answer({"?"}) : answer({"OK"}); });
  const auto result = run(adapter_.switch_bus(CANBus::MidSpeed));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Invalid response: AT command failed: ATSPB");
  const auto commands = responder_->commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATSPB"), 3);
  EXPECT_EQ(run(adapter_.current_bus()), std::nullopt);
}

// A module read asks every block of the range and leaves out only those the module says it does
// not hold (7F 22 31). Silence, a "response pending" that is never followed by the block, or an
// answer that is not the block make the read fail: a shorter list would be taken for the whole
// module.
TEST_F(Scripted, ReadModuleSkipsOnlyTheBlocksTheModuleSaysItLacks) {
  struct Case {
    std::map<std::string, Lines> answers;  // by request; anything else: NO DATA
    std::vector<int> blocks;
    std::optional<std::string> error;
  };
  const std::map<std::string, Lines> first{{"22DE01", {"62 DE 01 11"}}};
  const auto with = [&](std::string request, Lines lines) {
    auto answers = first;
    answers.emplace(std::move(request), std::move(lines));
    return answers;
  };
  const std::vector<Case> cases = {
      // Gaps are the module's "no such block": the blocks above them are read too.
      {{{"22DE01", {"62 DE 01 11"}},
        {"22DE02", {"62 DE 02 22"}},
        {"22DE03", {"7F 22 31"}},
        {"22DE43", {"62 DE 43 33"}},
        {"22DEFF", {"62 DE FF 44"}}},
       {1, 2, 0x43, 0xFF},
       std::nullopt},
      {with("22DE02", {"NO DATA"}), {}, "No data received from module 726"},
      {with("22DE02", {"7F 22 78"}),
       {},
       "Timeout waiting for response from module 726, which said its answer to 22DE02 would follow"},
      {with("22DE02", {"41 00 BE"}), {}, "Invalid response: Block 02 of module 726 could not be read whole"},
      {with("22DE02", {"7F 22 22"}),
       {},
       "Module error code: 0x22 - Conditions not correct (ignition state, security, etc.)"},
      {{}, {}, "No data received from module 726"},
  };
  for (const auto& c : cases) {
    start([&](const std::string& cmd) {
      if (cmd.starts_with("AT")) return answer({"OK"});
      const auto found = c.answers.find(cmd);
      if (found != c.answers.end()) return answer(found->second);
      // Blocks the case does not name: the module has none, unless the case is a silent module.
      return answer(c.answers.empty() ? Lines{"NO DATA"} : Lines{"7F 22 31"});
    });
    const auto result = run(asbuilt::read_module(adapter_, "726"));
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    std::vector<int> numbers;
    for (const auto& b : result->blocks) numbers.push_back(b.block_number);
    EXPECT_EQ(numbers, c.blocks);
  }
}

// Trouble codes that did not all arrive are an error, never a shorter list: the count byte of an
// OBD answer promises three codes and two came.
TEST_F(Scripted, TroubleCodesThatDidNotAllArriveAreAnError) {
  for (const auto& [lines, whole] :
       std::vector<std::pair<Lines, bool>>{{{"43 02 01 33 01 13"}, true},
                                           {{"43 03 01 33 01 13"}, false},
                                           {{"00A", "0: 43 04 01 33 01 13"}, false}}) {
    start([&](const std::string& cmd) { return cmd.starts_with("AT") ? answer({"OK"}) : answer(lines); });
    obd::diagnostics::DiagnosticsEngine engine(
        std::shared_ptr<ELM327Adapter>(&adapter_, [](ELM327Adapter*) {}));
    const auto codes = run(engine.read_dtcs("7E0", obd::diagnostics::DTCStatus::stored));
    EXPECT_EQ(codes.has_value(), whole) << lines.back();
    if (codes) {
      EXPECT_EQ(codes->dtcs.size(), 2u);
    } else {
      EXPECT_EQ(codes.error().message(),
                "Invalid response: The trouble codes of module 7E0 could not be read whole");
    }
  }
}

TEST_F(Scripted, VinOnProtocol7StaysThere) {
  bool protocol7 = false;
  start([&](const std::string& cmd) {
    if (cmd == "ATSP7") protocol7 = true;
    if (cmd == "0100") return answer({protocol7 ? "41 00 BE 3F A8 13" : "NO DATA"});
    if (cmd == "0902")
      return answer({"014", "49 02 01 31 46 54", "46 57 31 45 38 34 4E", "46 43 31 32 33 34 35"});
    if (cmd == "ATRV") return answer({"12.4V"});
    return answer({"OK"});
  });
  EXPECT_EQ(run(vehicle::read_vin(adapter_)), "1FTFW1E84NFC12345");
  const auto commands = responder_->commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATSP6"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATSH7DF"), 2)
      << "before the probes and before 0902";
}

TEST_F(Scripted, VinFromASilentVehicleFailsAfterEveryProtocol) {
  start([](const std::string& cmd) {
    if (cmd == "0100") return answer({"NO DATA"});
    if (cmd == "ATRV") return answer({"12.1V"});
    return answer({"OK"});
  });
  const auto result = run(vehicle::read_vin(adapter_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), OBDError::Kind::ConnectionFailed);
  EXPECT_EQ(result.error().message(),
            "Connection failed: Vehicle not responding after 3 attempts. Voltage: [\"12.1V\"]. Last: SP6 "
            "attempt 3: "
            "'NO DATA', auto: 'NO DATA'");
  const auto commands = responder_->commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "0100"), 5);  // 3 attempts, protocol 7, automatic
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATSP7"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATSP0"), 1);
}

TEST_F(Scripted, OverflowFlowControlFailsTheLongRequestClearly) {
  start([](const std::string& cmd) {
    if (cmd == "STI") return answer({"?"});
    if (cmd.starts_with("10")) return answer({"32 00 00 00 00 00 00 00"});
    return answer({"OK"});
  });
  const auto result = run(asbuilt::write_did(adapter_, "7D0", "DE01", "0102030405060708090A0B0C0D0E0F78"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Protocol error: the module has no room for 19 bytes (overflow)");
  EXPECT_EQ(responder_->commands().back(), "ATCAF1") << "formatting is restored after a failure";
}

TEST_F(Scripted, AddressesAndRequestsCannotCarryCommands) {
  start([](const std::string&) { return answer({"OK"}); });
  for (const auto& [module, request] : std::vector<std::pair<std::string, std::string>>{
           {"7E0\rATZ", "0100"}, {"7E", "0100"}, {"7E0", "01\r00"}, {"ZZZ", "0100"}}) {
    const auto result = run(adapter_.try_send_can_frame(module, request));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), OBDError::Kind::ProtocolError);
  }
  EXPECT_TRUE(responder_->commands().empty());
}

TEST(NotConnected, ModuleAndVinAnswerSamplesAndRawRequestsFail) {
  test::AsyncRuntime runtime;
  auto state = make_app_state(runtime.executor());
  Dispatcher dispatcher(runtime.executor(), state);
  const auto call = [&](const std::string& name, Json args) {
    std::promise<CommandResult> answered;
    dispatcher.dispatch(name, std::move(args), [&](CommandResult r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  };
  EXPECT_EQ(call("read_vin", Json::object()), Json("1FTFW1E84NFC12345"));
  EXPECT_EQ(call("read_module", {{"moduleId", "7e0"}}),
            obd::safety::to_json(asbuilt::mock_module_data("7e0")));
  EXPECT_EQ(test::failure_of(call("read_did", {{"moduleId", "726"}, {"did", "DE01"}})),
            (test::Failed{"AdapterNotConnected", "Adapter not connected"}));
  EXPECT_EQ(test::failure_of(call("send_can_frame", {{"moduleId", "726"}, {"data", "0100"}})),
            (test::Failed{"AdapterNotConnected", "Adapter not connected"}));
}

}  // namespace
}  // namespace kestrune::obd::elm327
