#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "sim/src/control.hpp"
#include "sim/src/elm327.hpp"
#include "sim/src/io/port.hpp"
#include "sim/src/replay.hpp"

namespace kestrune::sim::io {

// Faults of the adapter as a whole, shared by every connection to it.
struct AdapterFaults {
  bool muted = false;
  bool garble_next = false;
};

struct SessionConfig {
  AdapterOptions adapter;
  std::optional<unsigned> wire_baud;        // answers take their transmission time at this speed
  std::chrono::microseconds link_delay{0};  // added before the first byte of every answer
  // A recorded session that answers in place of the interpreter; shared by every connection.
  std::shared_ptr<Replay> replay;
};

// One host connection to the adapter: feeds the interpreter with what the host sends and plays its
// replies back with their timing. A byte from the host while a request is still running stops it.
// Faults a request set off in the vehicle (a write armed with after-write) are performed through
// `controls` once the request's reply has been sent.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(const boost::asio::any_io_executor& executor, std::unique_ptr<Port> port, Vehicle& vehicle,
          const SessionConfig& config, AdapterFaults& faults, AdapterControls& controls);

  void start();
  void close();
  void brownout();
  // Stops whatever is being sent now (the adapter went mute).
  void abort_reply();
  void set_search_delay(std::chrono::milliseconds delay) { elm_.set_search_delay(delay); }
  void set_first_request_delay(std::chrono::milliseconds delay) { elm_.set_first_request_delay(delay); }
  bool closed() const { return closed_; }

 private:
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<void> play_loop();
  boost::asio::awaitable<void> play(const Reply& reply);
  void on_input(std::string_view bytes);
  // When idle, starts answering the next complete line (or an injected reply). The adapter is busy from
  // the carriage return on, so a byte right behind it already interrupts the request.
  void take_next();
  Reply noise();
  void perform_due_faults(std::vector<DueFault> due);

  std::unique_ptr<Port> port_;
  Vehicle& vehicle_;
  AdapterControls& controls_;
  Elm327 elm_;
  SessionConfig config_;
  AdapterFaults& faults_;
  LineBuffer lines_;
  std::deque<Reply> injected_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer chunk_timer_;
  std::optional<Reply> current_;
  std::vector<DueFault> current_faults_;  // to perform once current_ has been sent
  bool closed_ = false;
  bool busy_ = false;
  bool interruptible_ = false;
  bool interrupted_ = false;
  bool aborted_ = false;
};

}  // namespace kestrune::sim::io
