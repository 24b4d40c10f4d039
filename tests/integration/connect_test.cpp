// Connecting to the virtual adapter through the real serial path, command by command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>

#include "main/dispatcher.hpp"
#include "obd/elm327/serial_stream.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/command_harness.hpp"
#include "support/pty_responder.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using sim::testing::SimProcess;
using test::PtyResponder;

// Google Test builds a fresh fixture for each test, so this shortened timeout applies to every
// connect below, and each baud rate that gets no answer fails after 800 ms.
class Connect : public test::CommandHarness {
 protected:
  // A silent rate then costs a fraction of a second instead of 15 s.
  Connect() { state_->adapter->set_timeout_ms(800); }

  // Marks the test failed if the command succeeded and returns null, so the field checks that
  // follow fail on their own. Otherwise the error goes through failure_json, giving the kind,
  // message, hint and flags the tests compare.
  static Json error_object(const CommandResult& result) {
    EXPECT_FALSE(result.has_value());
    return result ? Json() : failure_json(result.error());
  }
};

TEST_F(Connect, SweepFindsTheRateTheAdapterAnswersAt) {
  SimProcess sim({"--baud", "115200"});
  // The rate the interface passes has no effect: the sweep always starts at 38400.
  auto [result, trace] = call_traced("connect_adapter", {{"port", sim.path()}, {"baudRate", 115200}});
  ASSERT_TRUE(result) << result.error() << trace;
  EXPECT_EQ((*result)["version"], "ELM327 v1.5");
  EXPECT_EQ((*result)["protocol"], "ISO 15765-4 (CAN 11/500)");
  EXPECT_EQ((*result)["voltage"], 12.6);
  // The positions from find are compared, so the 38400 attempt must be logged ahead of its timeout
  // line. find gives npos, the largest value, for a string that is missing.
  EXPECT_LT(trace.find("Trying " + sim.path() + " at 38400 baud..."),
            trace.find("No response at 38400 baud: Timeout waiting for response from ATI"));
  EXPECT_NE(trace.find("ELM327 responded at 115200 baud!"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Connected successfully"), std::string::npos);

  // After a successful connect the link stays usable. Status, voltage and adapter info all come
  // from the same simulator, and the voltage equals the one the connect result reported.
  EXPECT_EQ(call("get_connection_status"), Json("connected"));
  EXPECT_EQ(call("read_voltage_cmd"), Json(12.6));
  EXPECT_EQ((*call("get_adapter_info"))["version"], "ELM327 v1.5");
}

TEST_F(Connect, AutoDetectsAPortNamedInTheEnvironment) {
  SimProcess sim;
  ::setenv("KESTRUNE_EXTRA_PORTS", ("/dev/kestrune-none:" + sim.path()).c_str(), 1);
  // The variable lists two ports separated by a colon. It is removed before any assertion can
  // return early, so it does not carry into later tests in the process.
  const auto ports = call("list_ports");
  ::unsetenv("KESTRUNE_EXTRA_PORTS");
  ASSERT_TRUE(ports);
  // The simulator's pseudo-terminal: no USB texts, named by its kind.
  const Json entry{{"port_name", sim.path()}, {"manufacturer", nullptr},
                   {"product", nullptr},      {"serial_number", nullptr},
                   {"kind", "pty"},           {"label", "Virtual adapter (pseudo-terminal)"},
                   {"accessible", true}};
  // std::find compares whole entries, so every field, including the null USB texts and accessible,
  // must match.
  EXPECT_NE(std::find(ports->begin(), ports->end(), entry), ports->end()) << ports->dump();

  // Detection over that listing picks the first named port: here one that does not exist.
  ::setenv("KESTRUNE_EXTRA_PORTS", (sim.path() + ":/dev/kestrune-none").c_str(), 1);
  // A null port and baud rate ask for detection. The simulator's path now comes first in the
  // variable, and the call must succeed and leave the status connected.
  const auto connected = call("connect_adapter", {{"port", nullptr}, {"baudRate", nullptr}});
  ::unsetenv("KESTRUNE_EXTRA_PORTS");
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(call("get_connection_status"), Json("connected"));
}

TEST_F(Connect, NoSerialPortAtAll) {
  // The replacement lister returns an empty successful result, so detection has no port to try,
  // and the status ends as error rather than disconnected.
  state_->adapter->set_port_lister([] { return obd::Result<std::vector<obd::elm327::PortInfo>>{}; });
  const auto error = error_object(call("connect_adapter"));
  EXPECT_EQ(error["message"], "Connection error: No serial ports found. Is the OBD adapter connected?");
  EXPECT_EQ(error["hint"], "Check adapter connection and try again.");
  EXPECT_EQ(call("get_connection_status"), Json("error"));
}

TEST_F(Connect, PortThatCannotBeOpenedIsTriedOnce) {
  // A path that cannot be opened ends the attempt at once. The error is unrecoverable and asks for
  // a hardware check, its hint carries the system's error text, and only one baud rate is tried.
  auto [missing, trace] = call_traced("connect_adapter", {{"port", "/dev/kestrune-none"}});
  EXPECT_EQ(error_object(missing),
            (Json{{"kind", "PortOpenFailed"},
                  {"message", "Failed to open serial port: /dev/kestrune-none"},
                  {"hint", "Could not open /dev/kestrune-none: No such file or directory"},
                  {"recoverable", false},
                  {"needsHardwareCheck", true}}));
  EXPECT_EQ(test::count_of(trace, "Trying "), 1u) << trace;
  EXPECT_EQ(call("get_connection_status"), Json("error"));

  // Another program holds the adapter.
  SimProcess sim;
  // holder keeps the port open for the rest of the test. The connect below finds it taken and
  // gives the busy hint, again after a single try.
  auto holder = runtime_.run(obd::elm327::open_stream(runtime_.executor(), sim.path(), 38400));
  ASSERT_TRUE(holder);
  auto [busy, busy_trace] = call_traced("connect_adapter", {{"port", sim.path()}});
  const auto error = error_object(busy);
  EXPECT_EQ(error["hint"], "Port is busy. Close FORScan or any other OBD software and try again.");
  EXPECT_EQ(error["needsHardwareCheck"], true);
  EXPECT_EQ(test::count_of(busy_trace, "Trying "), 1u);
  EXPECT_EQ(call("get_connection_status"), Json("error"));
}

TEST_F(Connect, PortThatNeverAnswersFailsAfterEveryRate) {
  SimProcess sim;
  // When muted, the simulator still lets the port open but answers nothing. The sweep therefore
  // tries all six rates in the order the hint lists, and needsHardwareCheck stays false.
  ASSERT_EQ(sim.control("mute"), "OK");
  auto [result, trace] = call_traced("connect_adapter", {{"port", sim.path()}});
  const auto error = error_object(result);
  EXPECT_EQ(
      error["message"],
      "Connection failed: ELM327 not responding at any baud rate. Last: 500000 baud: Timeout waiting for "
      "response from ATI");
  EXPECT_EQ(
      error["hint"],
      "Port opened but adapter didn't respond at any baud rate (tried 38400, 115200, 9600, 57600, 230400, "
      "500000). Check: 1) adapter plugged into truck's OBD port under the dash, 2) ignition ON (press START "
      "once, no brake), 3) adapter USB LED is on.");
  EXPECT_EQ(error["needsHardwareCheck"], false);
  EXPECT_EQ(test::count_of(trace, "Trying "), 6u);
  EXPECT_EQ(call("get_connection_status"), Json("error"));
  // No stream is left behind: the adapter is free for another program.
  EXPECT_TRUE(runtime_.run(obd::elm327::open_stream(runtime_.executor(), sim.path(), 38400)));
  EXPECT_EQ(test::failure_of(call("read_voltage_cmd")),
            (test::Failed{"AdapterNotConnected", "Adapter not connected"}));
}

TEST_F(Connect, AdapterInformationFailureLeavesTheLinkConnected) {
  // Initialises like an ELM327, then refuses to identify itself.
  PtyResponder adapter([](const std::string& cmd) {
    // ATZ and ATI get the version, ATDP gets a question mark, and every other command gets OK, so
    // only the protocol query fails.
    if (cmd == "ATZ") return std::vector{PtyResponder::answer({"ELM327 v1.5"})};
    if (cmd == "ATDP") return std::vector{PtyResponder::answer({"?"})};
    return std::vector{PtyResponder::answer({cmd == "ATI" ? "ELM327 v1.5" : "OK"})};
  });
  const auto result = call("connect_adapter", {{"port", adapter.path()}});
  EXPECT_EQ(test::failure_of(result),
            (test::Failed{"InvalidResponse", "Invalid response: AT command failed: ATDP"}));
  // connect returns an error, yet the status stays connected, because the link came up before the
  // protocol query failed.
  EXPECT_EQ(call("get_connection_status"), Json("connected"));
  const auto commands = adapter.commands();
  // ATDP is sent three times and ATRV never, so the voltage read is skipped once the protocol
  // query fails.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATDP"), 3);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATRV"), 0);
  // A coroutine takes the safety lock and checks that the value held under it is still empty.
  EXPECT_FALSE(runtime_.run([](AppState& s) -> boost::asio::awaitable<bool> {
    co_return (co_await s.safety->lock())->has_value();
  }(*state_)));
}

TEST_F(Connect, DisconnectClosesThePort) {
  // Disconnecting with nothing connected returns null and sets the status to disconnected, not
  // error.
  EXPECT_EQ(call("disconnect_adapter"), Json(nullptr)) << "nothing connected is fine";
  EXPECT_EQ(call("get_connection_status"), Json("disconnected"));

  SimProcess sim;
  ASSERT_TRUE(call("connect_adapter", {{"port", sim.path()}}));
  // While the adapter is connected, a second open of the same path fails.
  EXPECT_FALSE(runtime_.run(obd::elm327::open_stream(runtime_.executor(), sim.path(), 38400)))
      << "the connected adapter holds the port";
  EXPECT_EQ(call("disconnect_adapter"), Json(nullptr));
  EXPECT_EQ(call("get_connection_status"), Json("disconnected"));
  EXPECT_TRUE(runtime_.run(obd::elm327::open_stream(runtime_.executor(), sim.path(), 38400)))
      << "after a disconnect the port is free";
  EXPECT_EQ(test::failure_of(call("get_adapter_info")),
            (test::Failed{"AdapterNotConnected", "Adapter not connected"}));
}

TEST_F(Connect, ReconnectingToTheSameAdapterWorks) {
  SimProcess sim;
  ASSERT_TRUE(call("connect_adapter", {{"port", sim.path()}}));
  // Connecting again to the port this adapter already holds succeeds, unlike a port held by
  // another stream.
  const auto again = call("connect_adapter", {{"port", sim.path()}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(call("get_connection_status"), Json("connected"));
}

TEST_F(Connect, NetworkAdapterConnectsLikeASerialOne) {
  std::mt19937 random(std::random_device{}());
  const int port = std::uniform_int_distribution<int>(20000, 40000)(random);
  SimProcess sim({"--tcp", std::to_string(port)});
  auto [result, trace] =
      call_traced("connect_adapter", {{"port", "tcp://127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(result) << result.error() << trace;
  EXPECT_EQ((*result)["version"], "ELM327 v1.5");
  EXPECT_EQ(call("read_voltage_cmd"), Json(12.6));
}

}  // namespace
}  // namespace kestrune
