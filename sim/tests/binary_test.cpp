// The built kestrune-sim through its real pseudo-terminal and control socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/testing/sim_process.hpp"
#include "sim/tests/pty_client.hpp"

namespace kestrune::sim::test {
namespace {

using std::chrono::milliseconds;
using testing::SimProcess;

// Long enough for an answer to have arrived if one were coming (the adapter's own time-out is 205 ms).
constexpr milliseconds kSilence{800};

// Echo is still on when ATE0 arrives, so only its answer repeats the command; later answers carry
// no echo.
void set_up_like_the_application(PtyClient& port) {
  EXPECT_EQ(port.command("ATE0"), "ATE0\rOK\r\r>");
  for (auto c : {"ATL0", "ATS1", "ATH0", "ATSP6"}) EXPECT_EQ(port.command(c), "OK\r\r>") << c;
}

TEST(SimBinary, AnswersLikeAnElm327OnItsPty) {
  SimProcess sim;
  EXPECT_TRUE(sim.path().starts_with("/dev/pts/")) << sim.path();
  PtyClient port(sim.path());
  EXPECT_EQ(port.command("ATZ"), "ATZ\r\r\rELM327 v1.5\r\r>");
  set_up_like_the_application(port);
  port.command("ATSH7DF");
  EXPECT_EQ(port.command("0902"),
            "014\r0: 49 02 01 31 46 54\r1: 46 57 31 45 35 30 50\r2: 46 41 31 32 33 34 35\r\r>");
  EXPECT_EQ(port.command("ATPB8104"), "OK\r\r>");
  EXPECT_EQ(port.command("ATSPB"), "OK\r\r>");
  port.command("ATSH726");
  // These stored bytes, 2A 0A 8A BE, are what later tests overwrite and compare against.
  EXPECT_EQ(port.command("22DE01"), "62 DE 01 2A 0A 8A BE\r\r>");
  // The two header-and-request pairs sent on the pty appear here in order with their bus; none of
  // the AT commands sent above is listed.
  EXPECT_EQ(
      sim.control("log"),
      R"([{"bus":"HS-CAN","header":"7DF","request":"0902"},{"bus":"MS-CAN","header":"726","request":"22DE01"}])");
}

// The client opens the pty at a different speed than --baud; kSilence gives an answer time to
// arrive before the empty result is accepted.
TEST(SimBinary, AnswersOnlyAtItsBaudRate) {
  SimProcess sim({"--baud", "115200"});
  PtyClient port(sim.path(), B38400);
  EXPECT_EQ(port.command("ATI", kSilence), "") << "silent at 38400";
  port.set_speed(B115200);
  // No echo of the failed attempt may remain, so that attempt must not leave partial input in the
  // adapter.
  EXPECT_EQ(port.command("ATI"), "ATI\rELM327 v1.5\r\r>") << "nothing of the 38400 attempt is left over";
}

TEST(SimBinary, UnplugTakesThePortAway) {
  const auto link =
      std::filesystem::temp_directory_path() / ("kestrune-sim-link-" + std::to_string(::getpid()));
  SimProcess sim({"--link", link.string()});
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.path());
  PtyClient port(link.string());
  EXPECT_EQ(port.command("ATE0"), "ATE0\rOK\r\r>");
  EXPECT_EQ(sim.control("unplug"), "OK");
  EXPECT_TRUE(port.wait_closed());
  // symlink_status does not follow the link, so a dangling link would still count as existing and
  // fail this check.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_FALSE(std::filesystem::exists(sim.path()));
  EXPECT_EQ(sim.control("voltage 12.1"), "OK") << "the control socket outlives the port";
}

TEST(SimBinary, MutedAdapterSendsNothingNotEvenAPrompt) {
  SimProcess sim;
  PtyClient port(sim.path());
  set_up_like_the_application(port);
  EXPECT_EQ(sim.control("mute"), "OK");
  // With kSilence the command returns empty after waiting instead of blocking for a prompt.
  EXPECT_EQ(port.command("ATI", kSilence), "");
  EXPECT_EQ(sim.control("unmute"), "OK");
  EXPECT_EQ(port.command("ATI"), "ELM327 v1.5\r\r>");
}

TEST(SimBinary, GarbageReplacesOneAnswerWithNoiseWithoutPrompt) {
  SimProcess sim;
  PtyClient port(sim.path());
  set_up_like_the_application(port);
  EXPECT_EQ(sim.control("garbage"), "OK");
  // The noise has no prompt, so the read only ends after kSilence.
  const auto noise = port.command("ATRV", kSilence);
  EXPECT_FALSE(noise.empty());
  EXPECT_EQ(noise.find('>'), std::string::npos);
  // The next answer is normal, so the fault replaces just one answer.
  EXPECT_EQ(port.command("ATRV"), "12.6V\r\r>");
}

TEST(SimBinary, BrownoutResetsTheAdapterUnasked) {
  SimProcess sim;
  PtyClient port(sim.path());
  set_up_like_the_application(port);
  EXPECT_EQ(sim.control("brownout"), "OK");
  // No command was sent; the reset message arrives on its own.
  EXPECT_EQ(port.read_until_prompt(), "LV RESET\r\r>");
  // Echo is back on, so the ATE0 sent before the brownout no longer applies.
  EXPECT_EQ(port.command("ATDPN"), "ATDPN\rA0\r\r>") << "echo and automatic protocol are back";
}

// Talking to the body control module on MS-CAN, as the application does before it writes a block.
void address_the_bcm(PtyClient& port) {
  set_up_like_the_application(port);
  port.command("ATPB8104");
  port.command("ATSPB");
  port.command("ATSH726");
}

// Everything the port yields up to the `prompts`th prompt (one read may bring more than one answer).
std::string read_prompts(PtyClient& port, std::string got, int prompts) {
  // Counts prompts in everything gathered so far; an empty read ends the loop so a lost answer
  // cannot hang the test. With got = "6E DE 01\r\r>" and prompts = 2, one more read brings "LV
  // RESET\r\r>".
  while (std::count(got.begin(), got.end(), '>') < prompts) {
    const auto more = port.read_until_prompt();
    if (more.empty()) break;
    got += more;
  }
  return got;
}

TEST(SimBinary, BrownoutAfterAWriteFollowsItsAnswer) {
  SimProcess sim;
  PtyClient port(sim.path());
  address_the_bcm(port);
  EXPECT_EQ(port.command("1003"), "50 03 00 32 01 F4\r\r>");
  EXPECT_EQ(sim.control("after-write 726 DE01 brownout"), "OK");
  EXPECT_EQ(port.command("22DE01"), "62 DE 01 2A 0A 8A BE\r\r>") << "a read does not set it off";
  // The write changes 2A 0A 8A BE to 2A 0A 8B BF, and the reset message follows its answer,
  // possibly in the same read.
  EXPECT_EQ(read_prompts(port, port.command("2EDE012A0A8BBF"), 2), "6E DE 01\r\r>LV RESET\r\r>");
  address_the_bcm(port);
  // address_the_bcm sends no 1003, so the same write is now refused.
  EXPECT_EQ(port.command("2EDE012A0A8ABE"), "7F 2E 7F\r\r>") << "the module lost its session too";
  EXPECT_EQ(port.read_until_prompt(kSilence), "") << "one shot";
}

TEST(SimBinary, UnplugAfterAWriteTakesThePortAwayOnceTheAnswerIsOut) {
  SimProcess sim;
  PtyClient port(sim.path());
  address_the_bcm(port);
  EXPECT_EQ(port.command("1003"), "50 03 00 32 01 F4\r\r>");
  EXPECT_EQ(sim.control("after-write 726 DE02 unplug"), "OK");
  // A write to block DE01 does not set off the fault armed for DE02.
  EXPECT_EQ(port.command("2EDE012A0A8BBF"), "6E DE 01\r\r>") << "another block";
  // The refused write still sets off the unplug.
  EXPECT_EQ(port.command("2EDE020600C1"), "7F 2E 13\r\r>");
  EXPECT_TRUE(port.wait_closed());
  EXPECT_FALSE(std::filesystem::exists(sim.path()));
  // The control socket still answers, here with the state's JSON object.
  EXPECT_EQ(sim.control("state").substr(0, 1), "{") << "the simulator itself runs on";
}

TEST(SimBinary, ByteDuringARequestStopsIt) {
  // The added latency leaves time for the next byte to arrive before the answer.
  SimProcess sim({"--latency", "150"});
  PtyClient port(sim.path());
  set_up_like_the_application(port);
  port.command("ATSH7E0");
  port.write("0105\r");
  port.write("X");  // before the answer: the adapter drops what it was doing
  EXPECT_EQ(port.read_until_prompt(), "\r\rSTOPPED\r\r>");
  EXPECT_EQ(port.command("ATI"), "ELM327 v1.5\r\r>");
}

// A slow search (set at run time) stopped by a space: no answer, no protocol, and the command after
// it is read as if the space had never come.
TEST(SimBinary, SpaceStopsASlowSearch) {
  SimProcess sim;
  PtyClient port(sim.path());
  EXPECT_EQ(port.command("ATE0"), "ATE0\rOK\r\r>");
  EXPECT_EQ(sim.control("search-delay 20000"), "OK");
  port.write("0100\r");
  EXPECT_EQ(port.read_until("SEARCHING...\r"), "SEARCHING...\r");
  port.write(" ");
  EXPECT_EQ(port.read_until_prompt(), "\r\rSTOPPED\r\r>");
  // The answer shows the stopped search settled on no protocol.
  EXPECT_EQ(port.command(" ATDPN"), "A0\r\r>");
  EXPECT_EQ(sim.control("search-delay 0"), "OK");
  EXPECT_EQ(port.command("0100"),
            "SEARCHING...\r41 00 BE 3F A8 93\r41 00 80 00 00 01\r41 00 80 00 00 01\r\r>");
}

TEST(SimBinary, SavesTheProfileWithModuleWritesOnExit) {
  // Named by this process's id so parallel test runs do not share the file.
  const auto out =
      std::filesystem::temp_directory_path() / ("kestrune-sim-save-" + std::to_string(::getpid()) + ".json");
  {
    SimProcess sim({"--save", out.string()});
    PtyClient port(sim.path());
    set_up_like_the_application(port);
    port.command("ATPB8104");
    port.command("ATSPB");
    port.command("ATSH726");
    EXPECT_EQ(port.command("1003"), "50 03 00 32 01 F4\r\r>");
    EXPECT_EQ(port.command("2EDE012A0A8BBF"), "6E DE 01\r\r>");
    // The profile is written as the simulator exits, so the file exists once stop has reaped the
    // child with status 0.
    EXPECT_EQ(sim.stop(), 0);
  }
  std::ifstream in(out);
  ASSERT_TRUE(in) << "no file at " << out;
  const auto saved = nlohmann::json::parse(in);
  // Removed before the assertions below, so an early return from ASSERT_NE leaves no file behind.
  std::filesystem::remove(out);
  const auto bcm = std::find_if(saved["modules"].begin(), saved["modules"].end(),
                                [](const auto& m) { return m["address"] == "726"; });
  ASSERT_NE(bcm, saved["modules"].end());
  // The written bytes are saved as one hex string without spaces.
  EXPECT_EQ((*bcm)["as_built"]["DE01"], "2A0A8BBF");
}

TEST(SimBinary, CloneHasNoProtocolB) {
  SimProcess sim({"--clone"});
  PtyClient port(sim.path());
  set_up_like_the_application(port);
  EXPECT_EQ(port.command("ATPBC004"), "?\r\r>");
}

// Binding to port 0 lets the kernel choose a free loopback port; the socket is closed again so the
// simulator can bind that port.
std::uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One command line through the adapter's TCP port, as a WiFi adapter's host sends it; empty when
// nothing listens there.
std::string tcp_command(std::uint16_t tcp_port, const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(tcp_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A refused connection leaves answer empty, which the unplug test below relies on.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const timeval limit{5, 0};  // a broken simulator fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = line + "\r";
    ::send(fd, request.data(), request.size(), 0);
    // An answer may come in several chunks of up to 64 bytes; the loop stops at the prompt, at end
    // of stream or when the receive time-out expires.
    while (answer.find('>') == std::string::npos) {
      char buffer[64];
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

TEST(SimBinary, TcpPortAnswersLikeAWifiAdapter) {
  const auto tcp_port = free_tcp_port();
  SimProcess sim({"--tcp", std::to_string(tcp_port)});
  EXPECT_EQ(tcp_command(tcp_port, "ATI"), "ATI\rELM327 v1.5\r\r>");
}

// Unplugged and plugged back in: a new pty behind the same link, the TCP port again, power-on adapter
// settings, and the vehicle as the last write left it.
TEST(SimBinary, PlugBringsTheAdapterBackWithTheVehicleAsItWas) {
  const auto link =
      std::filesystem::temp_directory_path() / ("kestrune-sim-plug-" + std::to_string(::getpid()));
  const auto tcp_port = free_tcp_port();
  SimProcess sim({"--link", link.string(), "--tcp", std::to_string(tcp_port)});
  {
    PtyClient port(link.string());
    address_the_bcm(port);
    EXPECT_EQ(port.command("1003"), "50 03 00 32 01 F4\r\r>");
    EXPECT_EQ(port.command("2EDE012A0A8BBF"), "6E DE 01\r\r>");
    // A plug while plugged in is refused with an error text.
    EXPECT_EQ(sim.control("plug"), "ERROR the adapter is plugged in");
    EXPECT_EQ(sim.control("unplug"), "OK");
    EXPECT_TRUE(port.wait_closed());
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  // Refused because the simulator closes its TCP listener while unplugged.
  EXPECT_EQ(tcp_command(tcp_port, "ATI"), "") << "nothing listens while unplugged";

  EXPECT_EQ(sim.control("plug"), "OK");
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  PtyClient port(link.string());
  EXPECT_EQ(port.command("ATDPN"), "ATDPN\rA0\r\r>") << "power-on defaults";
  address_the_bcm(port);
  // The write made before the unplug still shows in a read after plugging back in.
  EXPECT_EQ(port.command("22DE01"), "62 DE 01 2A 0A 8B BF\r\r>");
  EXPECT_EQ(tcp_command(tcp_port, "ATI"), "ATI\rELM327 v1.5\r\r>");
  EXPECT_EQ(sim.control("plug"), "ERROR the adapter is plugged in");
}

// A module that answers "response pending": a host reading as the answer comes sees the notice first and
// the data when the module sends it; an answer later than the adapter's timer shows only in ATMA, which
// runs until a byte from the host stops it.
TEST(SimBinary, LateAnswersComeLineByLineAndInTheMonitor) {
  SimProcess sim;
  PtyClient port(sim.path());
  set_up_like_the_application(port);
  port.command("ATSH7E0");
  // With these timer settings the module's answer, delayed 700 ms for service 22, arrives before
  // the adapter's prompt.
  EXPECT_EQ(sim.control("pending 7E0 700 22"), "OK");
  EXPECT_EQ(port.command("ATAT0"), "OK\r\r>");
  EXPECT_EQ(port.command("ATSTFF"), "OK\r\r>");
  port.write("22F18B\r");
  // Reading only up to the first '\r' shows the notice arrives on its own line before the data.
  EXPECT_EQ(port.read_until("\r"), "7F 22 78\r");
  EXPECT_EQ(port.read_until_prompt(), "62 F1 8B 23 11 05\r\r>");

  EXPECT_EQ(port.command("ATST32"), "OK\r\r>");
  EXPECT_EQ(sim.control("pending 7E0 1500 22"), "OK");
  // After ATST32 the 1500 ms delay outlasts the adapter's timer, so the prompt follows the notice
  // alone.
  EXPECT_EQ(port.command("22F18B"), "7F 22 78\r\r>");
  EXPECT_EQ(port.command("ATCRA7E8"), "OK\r\r>");
  port.write("ATMA\r");
  // The late answer still appears in the monitor once it is sent.
  EXPECT_EQ(port.read_until("\r"), "62 F1 8B 23 11 05\r");
  // The monitor sends no prompt while it runs.
  EXPECT_EQ(port.read_until_prompt(kSilence), "") << "monitoring goes on";
  port.write("X");
  EXPECT_EQ(port.read_until_prompt(), "\r\rSTOPPED\r\r>");
  EXPECT_EQ(port.command("ATI"), "ELM327 v1.5\r\r>");
}

}  // namespace
}  // namespace kestrune::sim::test
