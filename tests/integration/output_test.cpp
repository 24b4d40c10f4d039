// The built program, with nobody reading its standard output, against the virtual truck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/testing/sim_process.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds that only turn a hang into a failure; nothing here measures speed.
constexpr auto kHangGuard = 90s;
constexpr auto kStartDeadline = 20s;
constexpr auto kStopDeadline = 30s;

bool wait_readable(int fd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// `kestrune --serve` with its standard output on a pipe that the test reads only for the
// address, then leaves alone.
class AppProcess {
 public:
  AppProcess() {
    const auto child = sim::testing::spawn_with_output({KESTRUNE_APP_BINARY, "--serve"});
    pid_ = child.pid;
    stdout_fd_ = child.stdout_fd;
    const auto line = read_line(Clock::now() + kStartDeadline);
    const std::string prefix = "Kestrune UI: http://127.0.0.1:";
    if (!line.starts_with(prefix)) throw std::runtime_error("kestrune did not print its address: " + line);
    port_ = static_cast<std::uint16_t>(std::stoul(line.substr(prefix.size())));
  }
  ~AppProcess() {
    stop();
    ::close(stdout_fd_);
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  std::uint16_t port() const { return port_; }

  // Sends SIGTERM, then SIGKILL if the program has not ended by the deadline; answers the
  // wait status.
  int stop(std::chrono::milliseconds deadline = kStopDeadline) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    const bool ended = pidfd >= 0 && wait_readable(pidfd, Clock::now() + deadline);
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

  // After the program ended: everything its standard output still holds.
  std::string rest_of_output() {
    std::string text;
    char chunk[4096];
    while (wait_readable(stdout_fd_, Clock::now() + kStartDeadline)) {
      const auto n = ::read(stdout_fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  std::string read_line(Clock::time_point until) {
    std::string line;
    char c = 0;
    while (wait_readable(stdout_fd_, until) && ::read(stdout_fd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
};

// A page's side of the bridge, with the token read from the served page.
class BridgeClient {
 public:
  explicit BridgeClient(std::uint16_t port) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    ws_.next_layer().connect(endpoint);
    ws_.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
    ws_.handshake(host, "/bridge?token=" + token(endpoint, host));
  }

  Json call(const std::string& command, const Json& args = Json::object()) {
    ws_.write(asio::buffer(Json{{"id", ++id_}, {"cmd", command}, {"args", args}}.dump()));
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }

 private:
  std::string token(const tcp::endpoint& endpoint, const std::string& host) {
    beast::tcp_stream stream(io_);
    stream.connect(endpoint);
    http::request<http::empty_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, host);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    const std::string key = "\"token\":\"";
    const auto at = res.body().find(key);
    if (at == std::string::npos) throw std::runtime_error("the page carries no token");
    const auto start = at + key.size();
    return res.body().substr(start, res.body().find('"', start) - start);
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  int id_ = 0;
};

// The adapter trace is on in the program. Reading live data over and over makes far more of it
// than the pipe (64 KiB) and the output queue (1 MiB) hold together, and the commands, new
// connections and the end on SIGTERM must all still come.
TEST(Output, AStandardOutputNobodyReadsHoldsUpNeitherTheAdapterNorTheBridge) {
  test::TempDataDir data;
  sim::testing::SimProcess sim;
  AppProcess app;

  // About 800 bytes of trace a read: some 1.6 MB in all.
  constexpr int kReads = 2000;
  auto conversation = std::async(std::launch::async, [&] {
    BridgeClient client(app.port());
    const auto connected = client.call("connect_adapter", {{"port", sim.path()}});
    EXPECT_EQ(connected["ok"], true) << connected.dump();
    int answered = 0;
    for (int i = 0; i < kReads; ++i) {
      const auto live = client.call("read_live_data");
      if (live["ok"] != true) {
        ADD_FAILURE() << "read " << i << ": " << live.dump();
        break;
      }
      ++answered;
    }
    // A page that comes now is still served, and so are the first page's commands.
    BridgeClient late(app.port());
    EXPECT_EQ(late.call("get_connection_status")["result"], "connected");
    EXPECT_EQ(client.call("read_vin")["result"], "1FTFW1E50PFA12345");
    return answered;
  });
  if (conversation.wait_for(kHangGuard) != std::future_status::ready) {
    app.stop(0ms);  // unblocks the client, whose socket closes
    conversation.wait();
    FAIL() << "the program stopped answering while nobody read its standard output";
  }
  EXPECT_EQ(conversation.get(), kReads);

  // The end comes on SIGTERM although the writer is stuck on the full pipe.
  const int status = app.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

  const auto output = app.rest_of_output();
  EXPECT_GE(output.size(), 32u * 1024) << "the trace filled the pipe";
  EXPECT_TRUE(output.starts_with("[ELM327] ")) << output.substr(0, 200);
}

}  // namespace
}  // namespace kestrune
