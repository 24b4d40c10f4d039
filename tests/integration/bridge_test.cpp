/*
 * Integration tests of the bridge server over real loopback sockets: each test starts a
 * BridgeServer on a port it learns from start(), backed by a Dispatcher with test commands added,
 * and talks to it with blocking HTTP and WebSocket clients. Each request and each Client opens its
 * own connection with its own io_context. The tests check which hosts, origins and tokens are
 * served, the shape of answers and error objects, the depth and size limits on messages, the ping
 * and silence rules, the refusal of control characters in backup and port names, and whole
 * sessions against a simulated adapter process.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/shell/bridge_server.hpp"
#include "main/shell/shell_calls.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/run_async.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Answers `text` after `delay` on the calling executor's timer, so tests can set the order in
// which commands finish.
asio::awaitable<CommandResult> answer_after(std::chrono::milliseconds delay, std::string text) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return Json(text);
}

// Answers its arguments unchanged, which lets the depth tests see a value at the limit come back
// intact.
asio::awaitable<CommandResult> echo(AppState&, const Json& args) {
  co_return args;
}

// A defect: a body that throws where it should answer an error.
asio::awaitable<CommandResult> faulty(AppState&, const Json& args) {
  // Throws only for object arguments, which is what the test sends, so that call ends in the
  // Internal error.
  if (args.is_object()) throw std::runtime_error("a defect");
  co_return Json();
}

// An error object as the page receives it.
Json error_object(std::string kind, std::string message, std::string hint, bool recoverable,
                  bool needs_hardware_check) {
  // The key names are the ones the page receives, so whole answers can be compared with ==.
  return Json{{"kind", std::move(kind)},
              {"message", std::move(message)},
              {"hint", std::move(hint)},
              {"recoverable", recoverable},
              {"needsHardwareCheck", needs_hardware_check}};
}

// depth 3 gives "[[[]]]": that many levels of arrays.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// depth 2 gives {"k":{"k":1}}: that many objects around a number.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "1" + std::string(depth, '}');
}

class Bridge : public testing::Test {
 protected:
  // dispatcher_ takes runtime_'s executor and members start in declaration order, so runtime_ must
  // stay declared before it; token_ likewise precedes the server built with it. The test commands
  // are added before the server starts.
  Bridge() : dispatcher_(runtime_.executor(), make_app_state(runtime_.executor())) {
    dispatcher_.add("slow_command", {{}, [](AppState&, const Json&) { return answer_after(300ms, "slow"); }});
    dispatcher_.add("fast_command", {{}, [](AppState&, const Json&) { return answer_after(10ms, "fast"); }});
    dispatcher_.add("echo", {{}, echo});
    dispatcher_.add("faulty", {{}, faulty});
    // The server sits in an optional so a test can replace it with other options; value() throws
    // when start failed, ending the test there.
    server_.emplace(runtime_.io(), dispatcher_, make_shell_handler({}),
                    BridgeOptions{0, token_, "0.4.1", ""});
    port_ = server_->start().value();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  // Opens its own connection and blocks until the whole response is read; host_header is sent as
  // given, so tests can claim another host.
  http::response<http::string_body> get(const std::string& target, const std::string& host_header) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_header);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  }

  struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};

    // Takes the next message read as the answer, which holds while one call at a time is
    // outstanding.
    Json call(const Json& message) {
      ws.write(asio::buffer(message.dump()));
      return receive();
    }
    Json receive() {
      beast::flat_buffer buffer;
      ws.read(buffer);
      return Json::parse(beast::buffers_to_string(buffer.data()));
    }
  };

  // Opens the WebSocket; answers the handshake's error, if any.
  beast::error_code open(Client& client, const std::string& target, const std::string& host_header,
                         const std::string& origin_header) {
    // The Origin header goes in through a decorator because the handshake builds the request
    // itself; the "no origin" case passes an empty value.
    client.ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    client.ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& req) { req.set(http::field::origin, origin_header); }));
    beast::error_code ec;
    // The error-code form lets a refused handshake be checked rather than thrown.
    client.ws.handshake(host_header, target, ec);
    return ec;
  }

  test::AsyncRuntime runtime_{2};
  std::string token_ = make_token();
  Dispatcher dispatcher_;
  // Declared after dispatcher_ and runtime_, so it is destroyed before them.
  std::optional<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(Bridge, ServesThePageWithItsConfigurationOnlyToItsOwnHost) {
  const auto page = get("/", host());
  EXPECT_EQ(page.result(), http::status::ok);
  // The page carries its configuration as exact JSON text, token and version included.
  EXPECT_NE(page.body().find("window.__KESTRUNE__ = {\"token\":\"" + token_ + "\",\"version\":\"0.4.1\"}"),
            std::string::npos);
  // operator[] answers an empty string for an absent field, so this checks that no cross-origin
  // permission header is sent.
  EXPECT_EQ(page[http::field::access_control_allow_origin], "");
  EXPECT_EQ(get("/vehicle/profile", host()).result(), http::status::ok) << "client routes load the page";
  EXPECT_EQ(get("/missing.js", host()).result(), http::status::not_found);
  // A foreign name with the right port, the right address with no port, and the right address with
  // another port are each refused.
  for (const auto& foreign : {std::string("evil.example:") + std::to_string(port_), std::string("127.0.0.1"),
                              std::string("127.0.0.1:1")}) {
    EXPECT_EQ(get("/", foreign).result(), http::status::forbidden) << foreign;
  }
}

TEST_F(Bridge, WebSocketNeedsTokenOwnOriginAndOwnHost) {
  struct Case {
    std::string name, target, host, origin;
    bool accepted;
  };
  // "wrong token" keeps the real token's length and "token prefix" its first eight characters, so
  // neither can pass by length alone.
  const std::vector<Case> cases = {
      {"all good", "/bridge?token=" + token_, host(), origin(), true},
      {"no token", "/bridge", host(), origin(), false},
      {"wrong token", "/bridge?token=" + std::string(token_.size(), '0'), host(), origin(), false},
      {"token prefix", "/bridge?token=" + token_.substr(0, 8), host(), origin(), false},
      {"foreign origin", "/bridge?token=" + token_, host(), "http://evil.example", false},
      {"no origin", "/bridge?token=" + token_, host(), "", false},
      {"foreign host", "/bridge?token=" + token_, "evil.example:" + std::to_string(port_), origin(), false},
      {"wrong path", "/other?token=" + token_, host(), origin(), false},
  };
  for (const auto& c : cases) {
    Client client;
    // open answers an empty error code on success, so !ec is true exactly when the handshake was
    // accepted.
    EXPECT_EQ(!open(client, c.target, c.host, c.origin), c.accepted) << c.name;
  }
}

TEST_F(Bridge, AnswersCommandsAndRefusesUnknownOnes) {
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  // The id comes back as sent, whether a number or a string, and args may be left out, as in the
  // second call.
  EXPECT_EQ(client.call({{"id", 1}, {"cmd", "get_connection_status"}, {"args", Json::object()}}),
            (Json{{"id", 1}, {"ok", true}, {"result", "disconnected"}}));
  EXPECT_EQ(client.call({{"id", "x"}, {"cmd", "shell:app_info"}}),
            (Json{{"id", "x"}, {"ok", true}, {"result", {{"name", "Kestrune"}, {"version", "0.4.1"}}}}));
}

// Every failure crosses as the error object: its kind, its message, its hint and the two flags.
TEST_F(Bridge, FailuresCrossAsTheErrorObject) {
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  // All cases share one connection, with ids 1 to 5 so each answer matches its call; only the port
  // that fails to open sets needsHardwareCheck.
  const std::vector<std::tuple<std::string, Json, Json>> cases = {
      {"read_did",
       {{"moduleId", "726"}, {"did", "DE01"}},
       error_object("AdapterNotConnected", "Adapter not connected",
                    "Click 'Connect Adapter' to establish connection first.", false, false)},
      {"connect_adapter",
       {{"port", 5}},
       error_object(
           "InvalidArguments",
           "invalid args `port` for command `connect_adapter`: invalid type: integer `5`, expected a "
           "string or null",
           "Check what was entered and try again.", false, false)},
      {"connect_adapter",
       {{"port", "/dev/kestrune-none"}},
       error_object("PortOpenFailed", "Failed to open serial port: /dev/kestrune-none",
                    "Could not open /dev/kestrune-none: No such file or directory", false, true)},
      {"faulty", Json::object(),
       error_object("Internal", "Internal error: a defect",
                    "Try again; if this keeps happening, restart Kestrune.", false, false)},
      {"read_VIN", Json::object(),
       error_object("UnknownCommand", "command read_VIN not found",
                    "Reload the page; if this keeps happening, update Kestrune.", false, false)},
  };
  int id = 0;
  for (const auto& [cmd, args, error] : cases) {
    ++id;
    EXPECT_EQ(client.call({{"id", id}, {"cmd", cmd}, {"args", args}}),
              (Json{{"id", id}, {"ok", false}, {"error", error}}))
        << cmd;
  }
}

TEST_F(Bridge, SlowAndFastCommandsAnswerInTheOrderTheyFinish) {
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  // Both are written before either answer is read: fast_command takes 10 ms and slow_command 300
  // ms, so receiving id 2 first shows the two run at once on one connection.
  client.ws.write(asio::buffer(Json{{"id", 1}, {"cmd", "slow_command"}}.dump()));
  client.ws.write(asio::buffer(Json{{"id", 2}, {"cmd", "fast_command"}}.dump()));
  EXPECT_EQ(client.receive()["id"], 2);
  EXPECT_EQ(client.receive()["id"], 1);
}

// Nesting past the limit is refused before the message is built: a value nested 60 000 levels
// deep would overflow the stack when it is copied.
TEST_F(Bridge, MalformedMessagesGetErrorsAndTheConnectionLives) {
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  const std::string too_deep = "Malformed message: JSON nested deeper than 64 levels";
  // The message and its arguments are two levels.
  const auto echo_call = [](const std::string& x) {
    // x nested n levels deep gives n + 2 in all: 62 reaches the 64-level limit and passes, 63
    // makes 65 and is refused.
    return R"({"id":6,"cmd":"echo","args":{"x":)" + x + "}}";
  };
  // Each error text is the start of the answer's error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "Malformed message: Invalid JSON: parse error at line 1, column 2: "},
      {R"({"id":1,"cmd":)", "Malformed message: Invalid JSON: parse error"},
      {nested_arrays(60'000), too_deep},
      {nested_objects(60'000), too_deep},
      {std::string(60'000, '['), too_deep},
      {echo_call(nested_arrays(63)), too_deep},
      {echo_call(nested_arrays(60'000)), too_deep},
      {echo_call(nested_objects(60'000)), too_deep},
      {"[1,2]", "Malformed message: expected a JSON object"},
      {R"({"cmd":"get_connection_status"})", "Malformed message: missing id"},
      {R"({"id":{},"cmd":"get_connection_status"})", "Malformed message: missing id"},
      {R"({"id":4})", "Malformed message: missing cmd"},
      {R"({"id":5,"cmd":"get_connection_status","args":[1]})",
       "invalid args for command `get_connection_status`: invalid type: sequence, expected an object of "
       "named "
       "arguments"},
  };
  // The unclosed run of '[' still gets the depth error, not a parse error. Each answer must have
  // ok false and kind InvalidArguments; its message need only start with the listed text.
  for (const auto& [text, error] : cases) {
    // Only the first 60 characters label a failure, since some texts are 60 000 long.
    const auto shown = text.substr(0, 60);
    client.ws.write(asio::buffer(text));
    const auto answer = client.receive();
    EXPECT_EQ(answer["ok"], false) << shown;
    EXPECT_EQ(answer["error"]["kind"], "InvalidArguments") << shown;
    EXPECT_TRUE(answer["error"].value("message", "").starts_with(error)) << shown << ": " << answer.dump();
  }
  // Exactly at the limit the value is accepted and echoed back character for character.
  const auto at_limit = client.call(Json::parse(echo_call(nested_arrays(62))));
  EXPECT_EQ(at_limit["ok"], true) << at_limit.dump();
  EXPECT_EQ(at_limit["result"]["x"].dump(), nested_arrays(62));
  EXPECT_EQ(client.call(Json::parse(echo_call(nested_objects(62))))["result"]["x"].dump(),
            nested_objects(62));
  // A binary frame is refused by message; text mode is then restored and an ordinary call shows
  // the connection still serves.
  client.ws.binary(true);
  client.ws.write(asio::buffer(std::string("\x01\x02")));
  EXPECT_EQ(client.receive()["error"]["message"], "Malformed message: expected text");
  client.ws.text(true);
  EXPECT_EQ(client.call({{"id", 9}, {"cmd", "get_connection_status"}})["result"], "disconnected");
}

TEST_F(Bridge, OversizedMessageClosesTheSocket) {
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  beast::error_code ec;
  // 2 MiB; the write and the read both take ec, so a connection closed partway is checked by the
  // expectation rather than thrown.
  client.ws.write(asio::buffer(std::string(2 * 1024 * 1024, 'x')), ec);
  beast::flat_buffer buffer;
  client.ws.read(buffer, ec);
  EXPECT_TRUE(ec) << "the server must close the connection";

  // A fresh client after the close shows the server goes on accepting.
  Client next;
  ASSERT_FALSE(open(next, "/bridge?token=" + token_, host(), origin())) << "the server keeps serving";
  EXPECT_EQ(next.call({{"id", 1}, {"cmd", "get_connection_status"}})["result"], "disconnected");
}

// A page may be silent (it answers no ping) while its call runs: it keeps its connection and
// gets its answer. Once nothing of it runs, a page silent past the limit is closed.
TEST_F(Bridge, ASilentPageKeepsItsConnectionWhileItsCallRuns) {
  // 25 ms between pings and 400 ms of silence: the 800 ms below is twice the limit, and forty
  // pings at 25 ms span 1 000 ms. emplace destroys the fixture's server first, and start gives a
  // new port.
  server_.emplace(runtime_.io(), dispatcher_, make_shell_handler({}),
                  BridgeOptions{0, token_, "0.4.1", "", 25ms, 400ms});
  port_ = server_->start().value();
  // long_command runs 1 200 ms, longer than the silence the client keeps.
  dispatcher_.add("long_command", {{}, [](AppState&, const Json&) { return answer_after(1200ms, "long"); }});
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  int pings = 0;
  // Pings are seen only while the client reads, here inside receive().
  client.ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  client.ws.write(asio::buffer(Json{{"id", 1}, {"cmd", "long_command"}}.dump()));
  // Not reading: no pong goes back for twice the silence limit.
  std::this_thread::sleep_for(800ms);
  // The answer arrives after the silence, so the call kept its connection.
  EXPECT_EQ(client.receive(), (Json{{"id", 1}, {"ok", true}, {"result", "long"}}));
  EXPECT_GT(pings, 0);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // After the answer the client never reads again and sends no pong; the loop polls for up to 10 s
  // until the server drops it.
  while (server_->connections() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(server_->connections(), 0u) << "a silent page that waits for nothing is closed";
}

// A page that answers the pings stays open however long it sends nothing, as a browser does.
TEST_F(Bridge, APageThatAnswersPingsStaysOpen) {
  server_.emplace(runtime_.io(), dispatcher_, make_shell_handler({}),
                  BridgeOptions{0, token_, "0.4.1", "", 25ms, 400ms});
  port_ = server_->start().value();
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  int pings = 0;
  client.ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  beast::flat_buffer buffer;
  std::optional<beast::error_code> ended;
  // The pending read keeps the stream reading, so the stream itself answers each ping with a pong;
  // ended records any end of the read.
  client.ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { ended = ec; });
  // Forty pings: two and a half times the silence limit.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (pings < 40 && !ended && std::chrono::steady_clock::now() < deadline) client.io.run_for(10ms);
  EXPECT_EQ(pings, 40);
  // The text after << is built only when the expectation fails, which is when ended holds a value.
  EXPECT_FALSE(ended) << ended->message();
  EXPECT_EQ(server_->connections(), 1u);
}

// Backup files and names from outside: each refused with its reason, and the server carries on.
TEST_F(Bridge, HostileBackupFilesAndNamesAreRefused) {
  test::TempDataDir data;
  std::filesystem::create_directories(data.backups());
  // Builds a backup file's text: outer is the file's module_id, inner that of its data, blocks the
  // data's block list.
  const auto backup = [](const std::string& outer, const std::string& inner, const std::string& blocks) {
    return R"({"timestamp":"2025-01-31T14:05:09Z","module_id":")" + outer + R"(","data":{"module_id":")" +
           inner + R"(","blocks":)" + blocks + "}}";
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"726_20250131_140509.json", backup("726", "726", R"([{"block_number":1,"data":"2A0A8ABE"}])")},
      // Deep where reading copies the value: a block's number, the metadata.
      {"726_deep_arrays.json", backup("726", "726", R"([{"block_number":)" + nested_arrays(60'000) + "}]")},
      {"726_deep_objects.json", R"({"timestamp":"2025-01-31T14:05:09Z","module_id":"726",)"
                                R"("data":{"module_id":"726","blocks":[]},"metadata":)" +
                                    nested_objects(60'000) + "}"},
      {"726_other_module.json", backup("726", "7E0", "[]")},
  };
  // Each temporary stream writes and closes within its own statement, so the files are complete
  // before the first call.
  for (const auto& [name, text] : files) std::ofstream(data.backups() / name) << text;
  // The name begins with the good file's full name, so a call that stopped at the NUL would reach
  // that file; the check after the cases shows delete_backup left it.
  const std::string nul_name = std::string("726_20250131_140509.json") + '\0' + "/../../x";

  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  int id = 0;
  const auto call = [&](const std::string& cmd, Json args) {
    return client.call({{"id", ++id}, {"cmd", cmd}, {"args", std::move(args)}});
  };
  const std::string nul_refused = "Invalid backup file name: it contains a NUL character";
  const std::string mismatch = R"(module_id "726" does not match the module_id "7E0" of its data)";
  const std::string too_deep = "Serialization error: JSON nested deeper than 64 levels";
  // The module_id mismatch is refused as invalid arguments when sent to restore_backup, and as a
  // SerializationError when read from disk.
  const std::vector<std::tuple<std::string, Json, std::string, std::string>> cases = {
      {"read_backup", {{"filename", "726_deep_arrays.json"}}, "SerializationError", too_deep},
      {"read_backup", {{"filename", "726_deep_objects.json"}}, "SerializationError", too_deep},
      {"read_backup",
       {{"filename", "726_other_module.json"}},
       "SerializationError",
       "Serialization error: " + mismatch},
      {"read_backup",
       {{"filename", "726_missing.json"}},
       "NotFound",
       "Backup file not found: 726_missing.json"},
      {"read_backup", {{"filename", nul_name}}, "InvalidArguments", nul_refused},
      {"delete_backup", {{"filename", nul_name}}, "InvalidArguments", nul_refused},
      {"read_backup",
       {{"filename", "726_20250131_140509.json\n"}},
       "InvalidArguments",
       "Invalid backup file name: it contains a control character"},
      {"restore_backup",
       {{"backup", Json::parse(backup("726", "7E0", "[]"))}},
       "InvalidArguments",
       "invalid args `backup` for command `restore_backup`: invalid value: " + mismatch},
      {"connect_adapter",
       {{"port", std::string("/dev/ttyUSB0") + '\0' + "x"}},
       "InvalidArguments",
       "Invalid port name: it contains a NUL or another control character"},
  };
  // All cases share one connection; each must fail with exactly the kind and message listed.
  for (const auto& [cmd, args, kind, message] : cases) {
    const auto answer = call(cmd, args);
    EXPECT_EQ(answer["ok"], false) << cmd << " " << answer.dump();
    EXPECT_EQ(answer["error"]["kind"], kind) << cmd << " " << args.dump();
    EXPECT_EQ(answer["error"]["message"], message) << cmd << " " << args.dump();
  }
  EXPECT_TRUE(std::filesystem::exists(data.backups() / "726_20250131_140509.json")) << "not deleted";
  // The good file still reads after all the refusals, so they changed nothing on disk.
  const auto good = call("read_backup", {{"filename", "726_20250131_140509.json"}});
  EXPECT_EQ(good["result"]["data"]["blocks"][0]["data"], "2A0A8ABE") << good.dump();
  EXPECT_EQ(call("get_connection_status", Json::object())["result"], "disconnected");
}

// A failure inside one page's session ends nothing else: a desktop-shell call on a server
// without a shell is declined like any unknown name, the page keeps its connection, the count of
// open pages comes back down when it leaves, and the next page is served.
TEST_F(Bridge, AShellCallWithoutAShellIsDeclinedAndTheServerCarriesOn) {
  // An empty ShellHandler gives this server no desktop shell.
  server_.emplace(runtime_.io(), dispatcher_, ShellHandler{}, BridgeOptions{0, token_, "0.4.1", ""});
  port_ = server_->start().value();
  {
    Client client;
    ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
    // The shell: name gets the same UnknownCommand error as any unknown command.
    EXPECT_EQ(client.call({{"id", 1}, {"cmd", "shell:app_info"}}),
              (Json{{"id", 1},
                    {"ok", false},
                    {"error", error_object("UnknownCommand", "command shell:app_info not found",
                                           "Reload the page; if this keeps happening, update Kestrune.",
                                           false, false)}}));
    EXPECT_EQ(client.call({{"id", 2}, {"cmd", "get_connection_status"}})["result"], "disconnected");
    EXPECT_EQ(server_->connections(), 1u);
    // The Client is destroyed at the end of this block, after the normal close.
    client.ws.close(websocket::close_code::normal);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The server notices the close on its own threads, so the count is polled for up to 10 s.
  while (server_->connections() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(server_->connections(), 0u);

  Client next;
  ASSERT_FALSE(open(next, "/bridge?token=" + token_, host(), origin())) << "the server keeps serving";
  EXPECT_EQ(next.call({{"id", 3}, {"cmd", "get_connection_status"}})["result"], "disconnected");
}

TEST_F(Bridge, DrivesTheVirtualTruck) {
  sim::testing::SimProcess sim;
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  const auto connected =
      client.call({{"id", 1}, {"cmd", "connect_adapter"}, {"args", {{"port", sim.path()}}}});
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  EXPECT_EQ(connected["result"]["version"], "ELM327 v1.5");

  const auto pids =
      client.call({{"id", 2}, {"cmd", "send_can_frame"}, {"args", {{"moduleId", "7E0"}, {"data", "0100"}}}});
  ASSERT_EQ(pids["ok"], true) << pids.dump();
  // The first answer line must begin with the listed bytes.
  EXPECT_TRUE(pids["result"][0].get<std::string>().starts_with("41 00"));
  EXPECT_EQ(client.call({{"id", 3}, {"cmd", "read_vin"}})["result"], "1FTFW1E50PFA12345");

  // The module at 726 is read after switching to MS-CAN; the diagnostics below switch back to
  // HS-CAN for the module at 7E0.
  EXPECT_EQ(client.call({{"id", 4}, {"cmd", "switch_bus"}, {"args", {{"bus", "MS-CAN"}}}})["ok"], true);
  const auto bcm = client.call({{"id", 5}, {"cmd", "read_module"}, {"args", {{"moduleId", "726"}}}});
  ASSERT_EQ(bcm["ok"], true) << bcm.dump();
  EXPECT_EQ(bcm["result"]["module_id"], "726");
  EXPECT_FALSE(bcm["result"]["blocks"].empty());

  // Every diagnostics command answers from the truck.
  EXPECT_EQ(client.call({{"id", 6}, {"cmd", "switch_bus"}, {"args", {{"bus", "HS-CAN"}}}})["ok"], true);
  const Json pcm = {{"moduleAddress", "7E0"}};
  const std::vector<std::pair<std::string, Json>> calls = {
      {"scan_modules", Json::object()},
      {"detect_vehicle", Json::object()},
      {"read_vehicle_info", Json::object()},
      {"read_ecu_software_info", pcm},
      {"read_dtcs", pcm},
      {"read_pending_dtcs", pcm},
      {"read_permanent_dtcs", pcm},
      {"read_freeze_frame", {{"dtcCode", "P0300"}}},
      {"read_live_data", Json::object()},
      {"read_im_readiness", Json::object()},
      {"read_ford_extended", Json::object()},
  };
  // ids continue from 11, after the calls above.
  int id = 10;
  for (const auto& [cmd, args] : calls) {
    const auto answer = client.call({{"id", ++id}, {"cmd", cmd}, {"args", args}});
    EXPECT_EQ(answer["ok"], true) << cmd << " " << answer.dump();
  }
  const auto codes = client.call({{"id", ++id}, {"cmd", "read_dtcs"}, {"args", pcm}});
  EXPECT_EQ(codes["result"]["dtcs"][0]["code"], "P0300");
  EXPECT_EQ(client.call({{"id", ++id}, {"cmd", "read_vehicle_info"}})["result"]["vin"], "1FTFW1E50PFA12345");
}

TEST_F(Bridge, BacksUpWritesAndRestoresTheBodyModule) {
  test::TempDataDir data;
  sim::testing::SimProcess sim;
  Client client;
  ASSERT_FALSE(open(client, "/bridge?token=" + token_, host(), origin()));
  int id = 0;
  const auto call = [&](const std::string& cmd, Json args = Json::object()) {
    return client.call({{"id", ++id}, {"cmd", cmd}, {"args", std::move(args)}});
  };
  // Reads DE01 of module 726 straight from the simulator's state, so the test checks what the
  // module holds, not what the bridge reports; empty when the module is absent.
  const auto held_block = [&] {
    const auto state = Json::parse(sim.control("state"));
    for (const auto& m : state["modules"]) {
      if (m["address"] == "726") return m["as_built"]["DE01"].get<std::string>();
    }
    return std::string();
  };

  // Before connect_adapter, create_backup fails with AdapterNotConnected.
  const auto no_manager = call("create_backup", {{"moduleId", "726"}})["error"];
  EXPECT_EQ(no_manager["kind"], "AdapterNotConnected");
  EXPECT_EQ(no_manager["message"], "Safety manager not initialized. Connect adapter first.");
  ASSERT_EQ(call("connect_adapter", {{"port", sim.path()}})["ok"], true);
  ASSERT_EQ(call("switch_bus", {{"bus", "MS-CAN"}})["ok"], true);

  const auto backup = call("create_backup", {{"moduleId", "726"}});
  ASSERT_EQ(backup["ok"], true) << backup.dump();
  const std::string original = backup["result"]["data"]["blocks"][0]["data"];
  // The backup's first block must equal what the simulator holds.
  EXPECT_EQ(original, held_block());

  // One byte changed (and its checksum with it).
  const auto written = call("write_module", {{"moduleId", "726"},
                                             {"blocks", Json::array({Json::array({1, "2A 0A 8B BF"})})},
                                             {"autoBackup", true}});
  // The block goes in as spaced hex and is read back from the simulator as compact hex.
  ASSERT_EQ(written["ok"], true) << written.dump();
  EXPECT_EQ(written["result"]["success"], true) << written.dump();
  EXPECT_EQ(written["result"]["verification_passed"], true);
  EXPECT_EQ(held_block(), "2A0A8BBF");

  // The backup's result goes back unchanged as the backup to restore.
  const auto restored = call("restore_backup", {{"backup", backup["result"]}});
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_EQ(restored["result"]["success"], true) << restored.dump();
  EXPECT_EQ(held_block(), original);

  const auto listed = call("list_backups_offline");
  ASSERT_EQ(listed["ok"], true);
  // Two files: the backup made above and the one autoBackup made before the write.
  EXPECT_EQ(listed["result"].size(), 2u) << listed.dump() << ": the first backup and the write's own";
  // Every listed path lies in the temporary data directory's backups folder.
  for (const auto& path : listed["result"])
    EXPECT_EQ(std::filesystem::path(path.get<std::string>()).parent_path(), data.backups());
}

}  // namespace
}  // namespace kestrune::shell
