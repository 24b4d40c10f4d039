// Start-up to the first answered command, and resident memory at idle: spawns
// `kestrune --serve`, reads the page for its token, calls get_connection_status over the
// bridge's WebSocket, then reads the process's resident set size.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The bench's own environment, handed unchanged to the spawned server.
extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrune_bench_startup PATH_TO_KESTRUNE [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  for (int run = 0; run < runs; ++run) {
    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output and the read end is closed, so
    // the child holds only the end it writes to.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char serve[] = "--serve";
    char* args[] = {argv[1], serve, nullptr};
    pid_t pid = 0;
    // Taken before the spawn, so both reported times include starting the process.
    const auto start = Clock::now();
    if (posix_spawn(&pid, argv[1], &actions, nullptr, args, environ) != 0) return 1;
    ::close(out[1]);

    // The parent has closed its copy of the write end, so if the child exits before printing the
    // address, read returns 0 and the bench exits with 1.
    std::string printed;
    std::smatch match;
    const std::regex address("Kestrune UI: http://127\\.0\\.0\\.1:(\\d+)/");
    char buffer[256];
    // The whole collected output is searched after each chunk, since the address line can arrive
    // split across reads.
    while (!std::regex_search(printed, match, address)) {
      const auto n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) return 1;
      printed.append(buffer, static_cast<std::size_t>(n));
    }
    const auto port = static_cast<unsigned short>(std::stoi(match[1]));
    const auto listening = Clock::now();

    asio::io_context io;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    beast::tcp_stream http_stream(io);
    http_stream.connect(endpoint);
    beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/", 11};
    req.set(beast::http::field::host, host);
    beast::http::write(http_stream, req);
    beast::flat_buffer http_buffer;
    beast::http::response<beast::http::string_body> page;
    beast::http::read(http_stream, http_buffer, page);
    std::smatch token;
    const std::string body = page.body();
    // The page body carries the bridge token as a "token" field of lower-case hex digits.
    std::regex_search(body, token, std::regex("\"token\":\"([0-9a-f]+)\""));

    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(endpoint);
    // The Origin header names the page's own address, as a browser that loaded the page would send
    // it.
    ws.set_option(beast::websocket::stream_base::decorator(
        [&](beast::websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, "/bridge?token=" + token[1].str());
    ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"get_connection_status","args":{}})")));
    beast::flat_buffer answer;
    // Blocks until the first WebSocket message arrives; its arrival time is reported as the first
    // answered command.
    ws.read(answer);
    const auto answered = Clock::now();

    std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, rss;
    while (std::getline(status, line)) {
      // substr(6) drops the "VmRSS:" prefix and keeps the padded number with its unit, which is
      // printed as it stands.
      if (line.starts_with("VmRSS:")) rss = line.substr(6);
    }
    using ms = std::chrono::duration<double, std::milli>;
    std::printf("run %d: listening after %.1f ms, first command answered after %.1f ms, idle RSS %s\n",
                run + 1, ms(listening - start).count(), ms(answered - start).count(), rss.c_str());
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
  }
  return 0;
}
