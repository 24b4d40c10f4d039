/*
 * Opens the simulator's endpoints and turns each host connection into a Session: one for the
 * pseudo-terminal (with an optional symlink to it), one per accepted loopback TCP connection. Each
 * control-socket client gets a coroutine that passes its lines to run_control with this Server as
 * the AdapterControls. Every session is handed vehicle_, faults_ and this Server, and the fault
 * setters below also reach each live session. unplug tears down the port, TCP listener and link,
 * and plug reopens them; listener_epoch_ stops an old accept loop from taking connections after
 * that.
 */
#include "sim/src/io/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <iostream>

#include "sim/src/io/pty_port.hpp"
#include "sim/src/io/tcp_port.hpp"

namespace kestrune::sim::io {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using asio::local::stream_protocol;

Server::Server(asio::io_context& io, const Options& options, Vehicle& vehicle)
    : io_(io), options_(options), vehicle_(vehicle) {
  config_.adapter = AdapterOptions{options.clone,
                                   options.stn,
                                   options.latency,
                                   !options.no_response_count,
                                   options.no_count_on,
                                   options.search_delay,
                                   options.first_request_delay};
  config_.adapter.count_frames = options.count_frames;
  // Set only with the wire option; each Session then adds ten bit times per byte to every chunk,
  // e.g. 10 bytes at 38400 baud add 2604 µs.
  if (options.wire) config_.wire_baud = options.baud;
  config_.link_delay = options.link_delay;
}

Server::~Server() {
  stop();
}

// Opens the pseudo-terminal, then TCP, then the control socket; a later failure returns its error
// but leaves what already opened in place until stop.
std::expected<std::string, std::string> Server::start() {
  const auto path = open_port();
  if (!path) return path;
  if (const auto tcp = open_tcp(); !tcp) return std::unexpected(tcp.error());
  if (options_.control) {
    std::error_code fs_ec;
    // A socket left at the path would make bind fail, so it is removed first; another kind of file
    // there stays and bind reports it.
    if (fs::is_socket(fs::status(*options_.control, fs_ec))) fs::remove(*options_.control, fs_ec);
    boost::system::error_code ec;
    control_.emplace(io_);
    const stream_protocol::endpoint endpoint(options_.control->string());
    if (control_->open(endpoint.protocol(), ec); !ec) control_->bind(endpoint, ec);
    if (!ec) control_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("--control " + options_.control->string() + ": " + ec.message());
    asio::co_spawn(io_, accept_control(), asio::detached);
  }
  return path;
}

std::expected<std::string, std::string> Server::open_port() {
  auto pty = PtyPort::open(io_.get_executor(), *termios_speed(options_.baud));
  if (!pty) return std::unexpected(pty.error());
  const auto path = (*pty)->slave_path();
  add_session(std::move(*pty));
  if (options_.link) {
    std::error_code ec;
    // Only an existing symlink is replaced, and link_made_ is set only on success, so remove_link
    // never deletes a file this server did not make.
    if (fs::is_symlink(fs::symlink_status(*options_.link, ec))) fs::remove(*options_.link, ec);
    fs::create_symlink(path, *options_.link, ec);
    if (ec) return std::unexpected("--link " + options_.link->string() + ": " + ec.message());
    link_made_ = true;
  }
  return path;
}

std::expected<void, std::string> Server::open_tcp() {
  if (!options_.tcp_port) return {};
  boost::system::error_code ec;
  tcp_.emplace(io_);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), *options_.tcp_port);
  // Each step runs only if the one before left ec clear; reuse_address lets plug bind the same
  // port again right after unplug closed it.
  if (tcp_->open(endpoint.protocol(), ec); !ec) tcp_->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) tcp_->bind(endpoint, ec);
  if (!ec) tcp_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("--tcp " + std::to_string(*options_.tcp_port) + ": " + ec.message());
  asio::co_spawn(io_, accept_tcp(++listener_epoch_), asio::detached);
  return {};
}

void Server::stop() {
  for (auto& s : sessions_) s->close();
  sessions_.clear();
  boost::system::error_code ignored;
  if (tcp_) tcp_->close(ignored);
  if (control_) {
    control_->close(ignored);
    std::error_code ec;
    fs::remove(*options_.control, ec);
    control_.reset();
  }
  remove_link();
}

void Server::remove_link() {
  if (!link_made_) return;
  std::error_code ec;
  fs::remove(*options_.link, ec);
  link_made_ = false;
}

void Server::add_session(std::unique_ptr<Port> port) {
  // Closed sessions are dropped here, so sessions_ grows only by live ones.
  std::erase_if(sessions_, [](const auto& s) { return s->closed(); });
  auto session =
      std::make_shared<Session>(io_.get_executor(), std::move(port), vehicle_, config_, faults_, *this);
  session->start();
  sessions_.push_back(std::move(session));
}

asio::awaitable<void> Server::accept_tcp(unsigned epoch) {
  while (tcp_ && tcp_->is_open() && epoch == listener_epoch_) {
    auto [ec, socket] = co_await tcp_->async_accept(asio::as_tuple(asio::use_awaitable));
    // Unplug raises the epoch and a following plug raises it again for a new acceptor in tcp_; a
    // loop resuming with an older epoch, say 1 against 3, must leave without touching tcp_.
    if (epoch != listener_epoch_) break;  // a connection that came as the cable was pulled
    if (ec) {
      if (ec == asio::error::operation_aborted || !tcp_->is_open()) break;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    add_session(std::make_unique<TcpPort>(std::move(socket)));
  }
}

asio::awaitable<void> Server::accept_control() {
  while (control_ && control_->is_open()) {
    auto [ec, socket] = co_await control_->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !control_ || !control_->is_open()) break;
      continue;
    }
    asio::co_spawn(io_, serve_control(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> Server::serve_control(stream_protocol::socket socket) {
  std::string buffer;
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    // n counts through the newline, so n - 1 drops it; bytes after it stay in buffer for the next
    // turn.
    auto line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto answer = run_control(line, vehicle_, *this) + "\n";
    auto [wec, wn] =
        co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec) break;
  }
}

void Server::unplug() {
  if (unplugged_) return;
  // The control socket stays open so plug can still be asked for; the pseudo-terminal closes with
  // its session.
  unplugged_ = true;
  for (auto& s : sessions_) s->close();
  sessions_.clear();
  boost::system::error_code ignored;
  if (tcp_) tcp_->close(ignored);
  ++listener_epoch_;
  remove_link();
}

std::expected<void, std::string> Server::plug() {
  if (!unplugged_) return std::unexpected("the adapter is plugged in");
  // Cleared before reopening so the unplug on failure is not a no-op and tears down whatever half
  // opened.
  unplugged_ = false;
  faults_ = {};  // a power cycle cures a hung adapter
  const auto path = open_port();
  const auto tcp = path ? open_tcp() : std::expected<void, std::string>{};
  if (!path || !tcp) {
    unplug();  // half plugged in is not plugged in
    return std::unexpected(path ? tcp.error() : path.error());
  }
  std::cout << "kestrune-sim: " << *path << std::endl;  // where it is now, as at start
  return {};
}

void Server::set_muted(bool muted) {
  faults_.muted = muted;
  if (muted) {
    // Cuts off replies now playing; unmuting does not resume them.
    for (auto& s : sessions_) s->abort_reply();
  }
}

void Server::garble_next_answer() {
  // The first session to take a reply clears it, so one answer becomes noise.
  faults_.garble_next = true;
}

void Server::set_search_delay(std::chrono::milliseconds delay) {
  // Kept in config_ for sessions made later and pushed to existing ones directly.
  config_.adapter.search_delay = delay;
  for (auto& s : sessions_) s->set_search_delay(delay);
}

void Server::set_first_request_delay(std::chrono::milliseconds delay) {
  config_.adapter.first_request_delay = delay;
  for (auto& s : sessions_) s->set_first_request_delay(delay);
}

void Server::brownout() {
  for (auto& s : sessions_) {
    if (!s->closed()) s->brownout();
  }
}

}  // namespace kestrune::sim::io
