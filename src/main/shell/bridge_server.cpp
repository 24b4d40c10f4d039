/*
 * Serves the embedded interface over HTTP on the loopback address and carries JSON command calls
 * from the page over a WebSocket at /bridge. An accept loop gives each connection its own strand
 * and a serve coroutine. That coroutine checks the Host header and answers file requests. A
 * request with the right path, token and Origin is upgraded into a BridgeSession. The session
 * parses each call and hands it to the Dispatcher or, for "shell:" names, to the shell handler. It
 * queues the answers for a single writer while a keep-alive coroutine pings the page. Impl is held
 * by shared_ptr in every coroutine, so it lives until they all finish.
 */
#include "main/shell/bridge_server.hpp"

#include <spdlog/spdlog.h>
#include <sys/random.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

#include "main/shell/assets.hpp"
#include "util/json_limits.hpp"

namespace kestrune::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Passed to each request parser: a larger body makes the read fail and the connection end.
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxMessage = 1024 * 1024;  // one command call; block lists are small
// Set before each HTTP read, so a keep-alive connection that sends nothing for this long ends with
// a timeout, which is logged at debug.
constexpr auto kHttpIdle = 30s;
constexpr auto kWebSocketHandshake = 30s;
// The wait after an accept error that is not a close, before accepting again.
constexpr auto kAcceptRetry = 100ms;

// Two lower-case digits per byte, high nibble first: {0x3f, 0x0a} gives "3f0a".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool constant_time_equal(std::string_view a, std::string_view b) {
  // Only a length mismatch ends the comparison early. Every byte pair is visited and their
  // differences are ORed together.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Drops the query: "/bridge?token=ab" gives "/bridge". Without a '?', find gives npos and the
// whole target is kept.
std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// Returns the value of the first pair whose name equals key, taken raw with no percent-decoding:
// for "/bridge?x=1&token=ab", key "token" gives "ab". A pair without '=' is skipped, and an absent
// key or query gives an empty string.
std::string query_value(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Compact output with non-ASCII left as is. The replace handler substitutes invalid UTF-8 instead
// of throwing, so an answer carrying bad bytes still goes out.
std::string dump(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The shape of every failed answer: the call's id (null when none could be read), ok false, and
// the error as failure_json renders it.
Json failure(const Json& id, const obd::Failure& error) {
  return Json{{"id", id}, {"ok", false}, {"error", failure_json(error)}};
}

// The page sent something that is not a command call.
obd::Failure malformed(std::string text) {
  return obd::Failure(obd::OtherKind::InvalidArguments, "Malformed message: " + std::move(text));
}

obd::Failure unknown_command(const std::string& cmd) {
  return obd::Failure(obd::OtherKind::UnknownCommand, "command " + cmd + " not found");
}

// Rethrows only to read the message. An exception not derived from std::exception gives a fixed
// text.
std::string what(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The peer hung up or went quiet: the ordinary end of a connection, not a failure.
bool normal_end(const beast::error_code& ec) {
  // timeout and operation_aborted count as ordinary ends too: the HTTP idle limit and a closed
  // socket end a connection through them.
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == websocket::error::closed ||
         ec == asio::error::connection_reset || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted;
}

// Logs why a connection (or one step of it) ended: at debug for the peer's own close, at
// warning for anything else.
void log_end(std::string_view what_ended, const beast::error_code& ec) {
  if (normal_end(ec)) {
    spdlog::debug("bridge: {}: {}", what_ended, ec.message());
  } else {
    spdlog::warn("bridge: {}: {}", what_ended, ec.message());
  }
}

// Beast's own keep-alive closes a connection whose peer misses one pong, whatever it is doing,
// so a page could lose the answer to a restore of several minutes. Its idle close is off: the
// session pings the page itself and closes only a silent page that waits for nothing.
websocket::stream_base::timeout session_timeouts() {
  websocket::stream_base::timeout timeouts{};
  // Only the upgrade handshake is timed by Beast: a page slower than this to finish it is dropped.
  timeouts.handshake_timeout = kWebSocketHandshake;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  return timeouts;
}

// The completion of a spawned connection task: an exception there is a defect, and says so.
struct LogFailure {
  std::string_view task;
  void operator()(const std::exception_ptr& error) const {
    if (error) spdlog::error("bridge: {} ended by an exception: {}", task, what(error));
  }
};

}  // namespace

// Loops because getrandom may fill fewer bytes than asked or be interrupted by a signal. Each
// short read advances filled, EINTR retries, and any other failure throws instead of returning a
// partly filled token.
std::string make_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no secure random source");
    }
    filled += static_cast<std::size_t>(n);
  }
  // 16 bytes become 32 hex digits.
  return to_hex(bytes);
}

// Every coroutine it spawns holds a shared_ptr to it, so the acceptor, options and dispatcher
// reference stay in use after BridgeServer is gone, until the last of them ends.
struct BridgeServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, Dispatcher& dispatcher, ShellHandler shell, BridgeOptions options)
      : io(io),
        dispatcher(dispatcher),
        shell(std::move(shell)),
        options(std::move(options)),
        acceptor(asio::make_strand(io)) {}

  asio::io_context& io;
  Dispatcher& dispatcher;
  ShellHandler shell;
  BridgeOptions options;
  // Built on a strand: accept_loop and stop both run their acceptor calls on its executor.
  tcp::acceptor acceptor;
  // Zero until start binds. The host, origin and policy strings are built from it at each use, so
  // they match the bound port.
  std::atomic<std::uint16_t> port{0};
  // WebSocket sessions past the handshake, kept by BridgeSession::Counted.
  std::atomic<std::size_t> sockets{0};

  bool host_allowed(std::string_view host) const {
    const std::string p = std::to_string(port.load());
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  // An absent Origin header reads as empty and fails, so an upgrade must carry one of the two http
  // origins of this port.
  bool origin_allowed(std::string_view origin) const {
    const std::string p = std::to_string(port.load());
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version);
  http::response<http::string_body> respond(const http::request<http::string_body>& request) const;
  std::string index_html(std::string_view nonce) const;
  std::string content_security_policy(std::string_view nonce) const;
};

namespace {

// One page's WebSocket: calls are read one after another and started at once; answers are
// written in the order they finish, one write at a time. The session pings the page at every
// ping interval; a page that has said nothing (no message, no pong) for the silence limit is
// closed, but never while one of its calls runs or its answers are being written.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
  using Clock = std::chrono::steady_clock;

  // Counts an open page for as long as it lives, however its session ends.
  struct Counted {
    explicit Counted(std::atomic<std::size_t>& count) : count(count) { count.fetch_add(1); }
    ~Counted() { count.fetch_sub(1); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::atomic<std::size_t>& count;
  };

 public:
  // The stream already runs on the connection's strand and keeper_ takes the same executor, so the
  // timer, reads, writes and queued sends all run there.
  BridgeSession(beast::tcp_stream stream, std::shared_ptr<BridgeServer::Impl> server)
      : ws_(std::move(stream)), server_(std::move(server)), keeper_(ws_.get_executor()) {}

  asio::awaitable<void> run(http::request<http::string_body> request) {
    // The options and the size limit are set before the handshake. A message over kMaxMessage
    // fails the read and ends the session.
    ws_.set_option(session_timeouts());
    ws_.read_message_max(kMaxMessage);
    auto [accept_error] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (accept_error) {
      spdlog::warn("bridge: WebSocket handshake failed: {}", accept_error.message());
      co_return;
    }
    // Counted only after a successful handshake, and until run returns, however the loop ends.
    const Counted counted(server_->sockets);
    spdlog::info("bridge: page connected");
    // Silence is measured from here, so a new page gets a full silence limit before keep_alive may
    // close it.
    heard_ = Clock::now();
    // Pings and pongs arrive during a read, on this connection's strand.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = Clock::now(); });
    open_ = true;
    // keep_alive loops only while open_ is true, so open_ is set first.
    asio::co_spawn(ws_.get_executor(), keep_alive(), LogFailure{"keeping a page's connection alive"});

    for (;;) {
      // A fresh buffer per message, since each text is handed off whole.
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        log_end("page disconnected", ec);
        break;
      }
      heard_ = Clock::now();
      // A binary frame is answered with a null id, and reading goes on.
      if (!ws_.got_text()) {
        send(failure(nullptr, malformed("expected text")));
        continue;
      }
      handle(beast::buffers_to_string(buffer.data()));
    }
    // Clearing open_ and cancelling the timer ends keep_alive's wait and its loop. The control
    // callback is dropped because it captures this.
    open_ = false;
    keeper_.cancel();
    ws_.control_callback();
  }

 private:
  asio::awaitable<void> keep_alive() {
    // Holds the session alive while this coroutine runs, since run may return first.
    auto keep = shared_from_this();
    const auto& options = server_->options;
    while (open_) {
      keeper_.expires_after(options.ping_interval);
      // An error here is the cancel from run, after the read loop ended.
      const auto [waited] = co_await keeper_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (waited || !open_) break;  // the session has ended
      const auto silent = Clock::now() - heard_;
      // With 30 s pings and a 2 min limit, a page connected at t=0 that never sends anything or
      // pongs is 120 s silent at the wake at t=120 and is closed. This happens only if none of its
      // calls is running and no answer is being written; otherwise the ping goes out and the test
      // repeats next wake.
      if (calls_in_flight_ == 0 && !writing_ && silent >= options.silence_limit) {
        spdlog::info("bridge: closing a page that has answered nothing for {} ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(silent).count());
        // As Beast's own time-out does: the pending read ends, and the session with it.
        beast::get_lowest_layer(ws_).close();
        break;
      }
      // The pong, if any, arrives during the next read and updates heard_ through the control
      // callback.
      auto [ping_error] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
      if (ping_error) {
        log_end("keep-alive ping not sent", ping_error);
        break;
      }
    }
  }

  void handle(const std::string& text) {
    // Each rejection below is answered at once and is not counted in calls_in_flight_, since it is
    // sent before the increment.
    const auto parsed = util::parse_json<Json>(text);
    if (!parsed) {
      send(failure(nullptr, malformed(parsed.error())));
      return;
    }
    const Json& message = *parsed;
    if (!message.is_object()) {
      send(failure(nullptr, malformed("expected a JSON object")));
      return;
    }
    // An id that is neither an integer nor a string (1.5, null, an object) counts as missing, and
    // the answer carries a null id.
    const Json id = message.contains("id") ? message["id"] : Json(nullptr);
    if (!id.is_number_integer() && !id.is_string()) {
      send(failure(nullptr, malformed("missing id")));
      return;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
      send(failure(id, malformed("missing cmd")));
      return;
    }
    const std::string cmd = message["cmd"].get<std::string>();
    // An absent args becomes an empty object, but a present args is passed on whatever its JSON
    // type.
    Json args = message.contains("args") ? message["args"] : Json::object();

    // Counted from here until reply's answer is queued on the strand. Each path below calls reply
    // once, so the count returns to zero and keep_alive can close a silent page again.
    ++calls_in_flight_;
    // reply holds a shared_ptr to the session, so a call that finishes after the page has left
    // still posts to a live session. Copies of reply go to the dispatcher and to the shell
    // completion.
    auto reply = [self = shared_from_this(), id](CommandResult result) {
      self->send(result ? Json{{"id", id}, {"ok", true}, {"result", std::move(*result)}}
                        : failure(id, result.error()),
                 true);
    };
    if (cmd.starts_with("shell:")) {
      // With no shell handler, "shell:" names are unknown commands.
      if (!server_->shell) {
        reply(std::unexpected(unknown_command(cmd)));
        return;
      }
      // The shell call runs on a fresh strand of the io_context, not the connection's, so a slow
      // one does not hold up reads; send brings its answer back.
      asio::co_spawn(asio::make_strand(server_->io), server_->shell(cmd, std::move(args)),
                     [reply, cmd](std::exception_ptr error, CommandResult result) {
                       // An exception is logged and turned into an Internal failure, so the page
                       // still gets an answer and calls_in_flight_ still drops.
                       if (error) {
                         spdlog::error("bridge: {} failed: {}", cmd, what(error));
                         result = std::unexpected(obd::Failure(obd::OtherKind::Internal, "Internal error"));
                       }
                       reply(std::move(result));
                     });
      return;
    }
    // A false return from dispatch is answered here as an unknown command; otherwise reply is left
    // to the dispatcher.
    if (!server_->dispatcher.dispatch(cmd, std::move(args), reply))
      reply(std::unexpected(unknown_command(cmd)));
  }

  // Called from any thread: the answer joins the queue on this connection's strand.
  // `ends_call`: the answer to a call counted in calls_in_flight_.
  void send(const Json& message, bool ends_call = false) {
    // The message is serialised on the caller's thread; only the queueing runs on the strand.
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = dump(message), ends_call]() mutable {
      if (ends_call) --self->calls_in_flight_;
      self->outbox_.push_back(std::move(text));
      // writing_ keeps to one write_all at a time: a message queued while it runs is picked up by
      // its loop.
      if (!self->writing_) {
        self->writing_ = true;
        asio::co_spawn(self->ws_.get_executor(), self->write_all(), LogFailure{"sending answers"});
      }
    });
  }

  asio::awaitable<void> write_all() {
    // Keeps the session alive while answers remain, even after run has returned.
    auto keep = shared_from_this();
    while (!outbox_.empty()) {
      // Every answer goes out as a text frame.
      ws_.text(true);
      auto [ec, n] =
          co_await ws_.async_write(asio::buffer(outbox_.front()), asio::as_tuple(asio::use_awaitable));
      // The front is popped only after its write completes, because the buffer being written
      // points into it.
      outbox_.pop_front();
      if (ec) {
        // The page is gone or the socket broke; the read side sees it too and ends the session.
        log_end("an answer could not be sent", ec);
        // Queued answers are dropped. writing_ is cleared below, so a later send starts a new
        // writer.
        outbox_.clear();
        break;
      }
    }
    writing_ = false;
  }

  // All below is used on this connection's strand only.
  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<BridgeServer::Impl> server_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool open_ = false;
  // Calls started but not yet answered; while nonzero, keep_alive does not close the page.
  std::size_t calls_in_flight_ = 0;
  Clock::time_point heard_{};  // the page's last message, ping or pong
  asio::steady_timer keeper_;
};

// A plain-text response whose Content-Length is set by prepare_payload, used for refusals and
// errors.
http::response<http::string_body> plain(http::status status, unsigned version, std::string text) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(text);
  res.prepare_payload();
  return res;
}

}  // namespace

asio::awaitable<void> BridgeServer::Impl::accept_loop() {
  // Keeps Impl alive for as long as the loop runs.
  auto self = shared_from_this();
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // operation_aborted or a closed acceptor follows stop, so the loop ends instead of retrying.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
        spdlog::debug("bridge: stopped accepting: {}", ec.message());
        co_return;
      }
      // Out of descriptors or memory: the next accept would fail the same way at once, so
      // give the system a moment instead of spinning.
      spdlog::warn("bridge: accepting a connection failed: {}", ec.message());
      pause.expires_after(kAcceptRetry);
      auto [waited] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      // An error from the wait is only logged: the loop accepts again either way.
      if (waited) spdlog::debug("bridge: accept pause cut short: {}", waited.message());
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve(std::move(socket)), LogFailure{"a connection"});
  }
}

asio::awaitable<void> BridgeServer::Impl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  // buffer lives across requests, so bytes of a pipelined next request read along with this one
  // are kept.
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // A new parser for each request, since a parser takes one message and the body limit is set
    // per parser.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    stream.expires_after(kHttpIdle);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      log_end("HTTP connection ended", ec);
      break;
    }
    auto request = parser.release();

    // Only our own address: a page from elsewhere that renamed itself to 127.0.0.1 (DNS
    // rebinding) still sends its own host name.
    if (!host_allowed(request[http::field::host])) {
      spdlog::warn("bridge: refused a request for a foreign host");
      co_await refuse(stream, request.version());
      break;
    }
    // The Host check above applies to upgrades too. An upgrade must also name /bridge, carry the
    // token in its query (compared without an early exit on contents), and come from one of the
    // two allowed origins.
    if (websocket::is_upgrade(request)) {
      const bool allowed = path_of(request.target()) == "/bridge" &&
                           constant_time_equal(query_value(request.target(), "token"), options.token) &&
                           origin_allowed(request[http::field::origin]);
      if (!allowed) {
        spdlog::warn("bridge: refused a WebSocket upgrade");
        co_await refuse(stream, request.version());
        break;
      }
      // The HTTP idle limit must not cut a long-lived WebSocket: the session has its own handshake
      // timeout and keep-alive.
      stream.expires_never();
      auto session = std::make_shared<BridgeSession>(std::move(stream), self);
      // From here the connection belongs to the session: serve waits for it and then returns
      // without the shutdown below.
      co_await session->run(std::move(request));
      co_return;
    }

    auto response = respond(request);
    // Taken from the response before the write, and the loop ends when it says the connection
    // closes.
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] =
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    if (write_error) {
      log_end("HTTP response not sent", write_error);
      break;
    }
    if (!keep_alive) break;
  }
  beast::error_code shutdown_error;
  // Half-closes the sending side so the peer sees the end of the stream; the socket closes when
  // stream goes out of scope.
  stream.socket().shutdown(tcp::socket::shutdown_send, shutdown_error);
  // The peer may have gone first; the socket closes either way.
  if (shutdown_error) spdlog::debug("bridge: shutting down a connection: {}", shutdown_error.message());
}

// Sends 403, after which each caller leaves its loop and the connection ends.
asio::awaitable<void> BridgeServer::Impl::refuse(beast::tcp_stream& stream, unsigned version) {
  auto [ec, n] = co_await http::async_write(stream, plain(http::status::forbidden, version, "Forbidden\n"),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) log_end("refusal not sent", ec);
}

std::string BridgeServer::Impl::content_security_policy(std::string_view nonce) const {
  const std::string p = std::to_string(port.load());
  std::string connect = "'self' ws://127.0.0.1:" + p + " ws://localhost:" + p;
  if (!options.content_security_extra_connect.empty())
    connect += " " + options.content_security_extra_connect;
  // Only scripts from the server's own origin or carrying this response's nonce run. Inline styles
  // are allowed, plugins are not, and no other page may frame this one.
  return "default-src 'self'; script-src 'self' 'nonce-" + std::string(nonce) +
         "'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src " +
         connect + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

std::string BridgeServer::Impl::index_html(std::string_view nonce) const {
  const Asset* index = find_asset("/index.html");
  // The embedded bytes are copied so the script can be inserted.
  std::string html(reinterpret_cast<const char*>(index->data.data()), index->data.size());
  // The token and version reach the page as window.__KESTRUNE__, in an inline script tagged with
  // the same nonce as this response's policy, which lets it run.
  const Json config{{"token", options.token}, {"version", options.version}};
  const std::string script =
      "<script nonce=\"" + std::string(nonce) + "\">window.__KESTRUNE__ = " + dump(config) + ";</script>";
  const auto head_end = html.find("</head>");
  // Inserted just before </head>, or at the very start when the page has none.
  html.insert(head_end == std::string::npos ? 0 : head_end, script);
  return html;
}

http::response<http::string_body> BridgeServer::Impl::respond(
    const http::request<http::string_body>& request) const {
  // Only GET and HEAD are served; any other method gets 405 with an Allow header.
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto res = plain(http::status::method_not_allowed, request.version(), "Method not allowed\n");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  std::string path(path_of(request.target()));
  if (path == "/") path = "/index.html";
  const Asset* asset = find_asset(path);
  // Client-side routes (no file extension) load the page itself.
  const std::string_view last_segment = std::string_view(path).substr(path.rfind('/') + 1);
  // "/vehicle/settings" is not an asset and "settings" has no dot, so index.html is served;
  // "/missing.js" has a dot and gets 404.
  if (!asset && last_segment.find('.') == std::string_view::npos) path = "/index.html";
  if (!asset && path == "/index.html") asset = find_asset(path);
  if (!asset) return plain(http::status::not_found, request.version(), "Not found\n");

  http::response<http::string_body> res{http::status::ok, request.version()};
  // For a client-side route, path is now /index.html, so the type is HTML.
  res.set(http::field::content_type, content_type(path));
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(request.keep_alive());
  // Each index response gets a fresh nonce, so it is marked never to be stored.
  if (path == "/index.html") {
    const std::string nonce = make_token();
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", content_security_policy(nonce));
    res.set("X-Frame-Options", "DENY");
    res.body() = index_html(nonce);
  } else {
    // no-cache lets the browser keep other files but makes it revalidate them.
    res.set(http::field::cache_control, "no-cache");
    res.body().assign(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
  }
  const auto size = res.body().size();
  // HEAD gets the headers of the GET answer: the body is emptied, but Content-Length still gives
  // its size.
  if (request.method() == http::verb::head) res.body().clear();
  res.content_length(size);
  return res;
}

BridgeServer::BridgeServer(asio::io_context& io, Dispatcher& dispatcher, ShellHandler shell,
                           BridgeOptions options)
    : impl_(std::make_shared<Impl>(io, dispatcher, std::move(shell), std::move(options))) {}

BridgeServer::~BridgeServer() {
  // stop only closes the listener: open sessions go on until their pages leave.
  stop();
}

std::expected<std::uint16_t, boost::system::error_code> BridgeServer::start() {
  boost::system::error_code ec;
  // Loopback only; port 0 lets the system choose.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only when the ones before it succeeded. The first error is returned, and then
  // nothing is spawned.
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  // The actual port, read back in case the system chose it. It is stored before accepting starts,
  // so the Host and Origin checks compare against it.
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), LogFailure{"accepting"});
  return impl_->port.load();
}

void BridgeServer::stop() {
  // Posted onto the acceptor's strand, where accept_loop uses it, and the captured shared_ptr
  // keeps Impl alive even when called from the destructor. The close ends the pending accept with
  // operation_aborted.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    if (ec) spdlog::warn("bridge: closing the listening socket: {}", ec.message());
  });
}

std::uint16_t BridgeServer::port() const {
  return impl_->port.load();
}

std::string BridgeServer::url() const {
  // Uses the numeric host, which host_allowed accepts.
  return "http://127.0.0.1:" + std::to_string(port()) + "/";
}

std::size_t BridgeServer::connections() const {
  // Counts only upgraded pages, not plain HTTP connections.
  return impl_->sockets.load();
}

}  // namespace kestrune::shell
