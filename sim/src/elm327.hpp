#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/src/bytes.hpp"
#include "sim/src/vehicle.hpp"

namespace kestrune::sim {

struct AdapterOptions {
  bool clone = false;  // no user protocol B (ATPB answers "?")
  bool stn = false;    // STN-style: long requests with automatic formatting are segmented by the adapter
  std::chrono::milliseconds latency{5};        // module answer delay
  bool response_count = true;                  // a trailing digit after a request is the answers to wait for
  std::set<std::uint8_t> no_count_services{};  // ...except after requests of these services ("?")
  std::chrono::milliseconds search_delay{0};   // added to the automatic protocol search
  std::chrono::milliseconds first_request_delay{0};  // the first request after any ATSP/ATTP waits this long
  // The count digit counts CAN frames, not messages: the adapter stops listening after that many
  // frames, and the rest of a longer answer goes by unseen.
  bool count_frames = false;
};

// Bytes that leave the adapter after `delay` (counted from the previous chunk).
struct Chunk {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

struct Reply {
  std::vector<Chunk> chunks;
  bool interruptible = false;  // a byte from the host before the prompt stops it ("STOPPED")
  // No prompt of its own: once its chunks are out it goes on (silent) until a byte from the host stops
  // it. Monitoring runs so.
  bool endless = false;
  // The automatic search is over once this chunk is out; stopped earlier, it has found nothing.
  std::optional<std::size_t> search_ends{};
  std::string text() const;
  std::chrono::milliseconds duration() const;
};

// Collects host bytes into command lines the way the ELM327 does: a carriage return ends a line;
// line feeds, NULs and other control characters are ignored.
class LineBuffer {
 public:
  void append(std::string_view bytes);
  std::optional<std::string> next();
  void clear() { pending_.clear(); }

 private:
  std::string pending_;
};

// The ELM327 v1.5 command interpreter: AT commands, OBD requests through the vehicle's networks, and the
// adapter's answer formatting and timing. Pure: it owns no I/O; the caller plays the chunks of each reply.
class Elm327 {
 public:
  static constexpr std::string_view kVersion = "ELM327 v1.5";

  Elm327(Vehicle& vehicle, AdapterOptions options = {});

  // Host bytes as they arrive; one reply per completed command line.
  std::vector<Reply> feed(std::string_view bytes, TimePoint now);
  // One command line as received, without its carriage return.
  Reply command(std::string_view line, TimePoint now);
  // The supply dipped below the reset threshold: "LV RESET" and power-on defaults.
  Reply brownout();
  // The answer of a request interrupted by a byte from the host; `searching`: the automatic search was
  // not over yet, so no protocol is chosen.
  Reply stopped(bool searching);
  void set_search_delay(std::chrono::milliseconds delay) { options_.search_delay = delay; }
  void set_first_request_delay(std::chrono::milliseconds delay) { options_.first_request_delay = delay; }

 private:
  struct Settings {
    bool echo = true;
    bool linefeeds = false;
    bool spaces = true;
    bool headers = false;
    bool show_dlc = false;
    bool auto_format = true;      // CAF
    bool flow_control = true;     // CFC
    bool responses = true;        // R
    int adaptive = 1;             // AT0, AT1, AT2
    std::uint8_t timeout = 0x32;  // ST, units of 4.096 ms
    int protocol = 0;             // 0 = automatic, 1..12 (B = 11, C = 12)
    bool automatic = true;
    int active = 0;  // protocol found by the automatic search, 0 before
    std::uint32_t header = kFunctionalAddress;
    std::string receive_filter;      // CRA pattern, X = any digit; empty = everything
    std::uint8_t pb_options = 0xE0;  // user protocol B: option byte and baud rate divisor
    std::uint8_t pb_divisor = 0x0A;
  };

  // Where the current protocol's frames go.
  struct Route {
    enum class Kind { network, can_error, no_data, bus_init_error, nobody } kind = Kind::nobody;
    Bus bus = Bus::hs_can;
    bool iso15765 = true;   // the network's frames follow ISO 15765-4 (flow control applies)
    bool formatted = true;  // ...and the adapter does that framing itself (CAF1)
    bool padded = true;     // frames always carry eight data bytes
  };

  // What the adapter hears after sending a request: each line with the time it arrived.
  struct Heard {
    std::vector<std::pair<TimePoint, std::string>> lines;
    bool any = false;      // some answer passed the receive filter
    bool counted = false;  // the number of answers asked for came: the prompt follows at once
  };
  using OpenMessages = std::map<std::uint32_t, std::size_t>;  // answer id -> bytes still to come

  Reply at_command(const std::string& cmd);
  Reply request(std::string_view digits, TimePoint now);
  Reply monitor(TimePoint now);

  // Reply building.
  std::string eol() const { return settings_.linefeeds ? "\r\n" : "\r"; }
  Reply start() const;  // the echo of the line, when echo was on as it arrived
  Reply& finish(Reply& reply, std::string_view text, std::chrono::milliseconds delay = {}) const;
  Reply answer(std::string_view text, std::chrono::milliseconds delay = {}) const;
  Reply reset_banner(std::chrono::milliseconds delay);

  std::string protocol_name(int protocol) const;
  std::string describe_protocol() const;
  std::string describe_protocol_number() const;
  Route route(int protocol) const;
  std::chrono::milliseconds timeout() const;
  std::chrono::milliseconds final_wait() const;

  // Puts a request on the network, the modules taking it at `at`; answers the frames they send back
  // at once. Nothing when the request cannot be sent ("?").
  std::optional<std::vector<CanFrame>> send_request(const Route& route, const Bytes& request, TimePoint at);
  std::vector<CanFrame> send_frame(const Route& route, Bytes data, TimePoint at);
  // Listens after a request sent at `sent` whose modules answered `first` at once: every message
  // restarts the timer, and the answer ends when it runs out or when `expected` answers came.
  Heard listen(const Route& route, TimePoint sent, std::vector<CanFrame> first, std::optional<int> expected);
  bool accepts(std::uint32_t id) const;
  // The lines one received frame adds to what the adapter prints.
  std::vector<std::string> print(const Route& route, const CanFrame& frame, OpenMessages& open) const;
  std::string format_frame(std::uint32_t id, const Bytes& data) const;

  Vehicle& vehicle_;
  AdapterOptions options_;
  Settings settings_;
  LineBuffer input_;
  std::string last_command_;
  bool protocol_fresh_ = false;  // no request since the last ATSP/ATTP
  std::string echo_;             // of the line being answered
};

}  // namespace kestrune::sim
