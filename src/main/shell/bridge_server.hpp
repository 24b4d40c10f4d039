#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "main/dispatcher.hpp"

namespace kestrune::shell {

// Answers the calls whose names begin "shell:" (the desktop shell's own services).
using ShellHandler = std::function<boost::asio::awaitable<CommandResult>(std::string name, Json args)>;

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: the system chooses
  std::string token;       // required on the WebSocket upgrade
  std::string version;
  std::string content_security_extra_connect;  // further connect-src origins (the VIN service)
  // A page's WebSocket is pinged this often; a page that has answered nothing (no message, no
  // pong) for the silence limit is closed, unless one of its calls is still running.
  std::chrono::milliseconds ping_interval = std::chrono::seconds(30);
  std::chrono::milliseconds silence_limit = std::chrono::minutes(2);
};

// The local HTTP + WebSocket server between the page and the core, on 127.0.0.1 only. It
// serves the embedded interface and carries command calls on the WebSocket at /bridge.
class BridgeServer {
 public:
  BridgeServer(boost::asio::io_context& io, Dispatcher& dispatcher, ShellHandler shell,
               BridgeOptions options);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds and starts accepting. Answers the bound port.
  std::expected<std::uint16_t, boost::system::error_code> start();
  void stop();

  std::uint16_t port() const;
  std::string url() const;  // http://127.0.0.1:PORT/

  // Open WebSocket connections (for diagnostics and tests).
  std::size_t connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A random token of 128 bits as 32 lower-case hex digits, from the system's secure source.
std::string make_token();

}  // namespace kestrune::shell
