#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/src/control.hpp"
#include "sim/src/io/session.hpp"
#include "sim/src/options.hpp"
#include "sim/src/vehicle.hpp"

namespace kestrune::sim::io {

// The simulator's outside: the pseudo-terminal (and its link), the optional TCP port, and the control
// socket through which faults are switched at run time.
class Server final : public AdapterControls {
 public:
  Server(boost::asio::io_context& io, const Options& options, Vehicle& vehicle);
  ~Server() override;

  // A recorded session answers every connection in place of the vehicle (before start).
  void use_replay(std::shared_ptr<Replay> replay) { config_.replay = std::move(replay); }

  // Opens everything; answers the pseudo-terminal's path.
  std::expected<std::string, std::string> start();
  // Closes everything and removes the link and the control socket.
  void stop();

  void unplug() override;
  std::expected<void, std::string> plug() override;
  void set_muted(bool muted) override;
  void garble_next_answer() override;
  void brownout() override;
  void set_search_delay(std::chrono::milliseconds delay) override;
  void set_first_request_delay(std::chrono::milliseconds delay) override;

 private:
  // The port (and its link) and the TCP listener: what unplugging takes away.
  std::expected<std::string, std::string> open_port();
  std::expected<void, std::string> open_tcp();
  boost::asio::awaitable<void> accept_tcp(unsigned epoch);
  boost::asio::awaitable<void> accept_control();
  boost::asio::awaitable<void> serve_control(boost::asio::local::stream_protocol::socket socket);
  void add_session(std::unique_ptr<Port> port);
  void remove_link();

  boost::asio::io_context& io_;
  Options options_;
  Vehicle& vehicle_;
  SessionConfig config_;
  AdapterFaults faults_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::optional<boost::asio::ip::tcp::acceptor> tcp_;
  std::optional<boost::asio::local::stream_protocol::acceptor> control_;
  bool unplugged_ = false;
  // Changes whenever the TCP listener opens or closes: a connection accepted by an earlier one is dropped.
  unsigned listener_epoch_ = 0;
  bool link_made_ = false;
};

}  // namespace kestrune::sim::io
