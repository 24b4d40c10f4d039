#pragma once

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "obd/elm327/bus.hpp"
#include "obd/elm327/ports.hpp"
#include "obd/elm327/response.hpp"
#include "obd/elm327/serial_stream.hpp"
#include "obd/error.hpp"
#include "util/async_mutex.hpp"
#include "util/trace_log.hpp"

namespace kestrune::obd::elm327 {

// `lost`: the adapter went away while connected; the link watch reconnects when it returns.
enum class ConnectionStatus : std::uint8_t { disconnected, connecting, connected, error, lost };

std::string_view to_string(ConnectionStatus status);

// The hint shown when a port cannot be opened, chosen from the system's reason.
std::string port_open_hint(std::string_view port, std::string_view reason);

// The cleaned lines of one adapter answer.
using ResponseLines = std::vector<std::string>;

// Whether `text` is a module's CAN request address as the adapter's header command takes it:
// 3, 6 or 8 hexadecimal digits ("726", "7E0", "18DA10F1").
bool is_module_address(std::string_view text);

// Whether `module` is an address every OBD module listens to (7DF, 18DB33F1): more than one
// module may answer a request sent to it.
bool is_functional_address(std::string_view module);

// The longest request one segmented CAN message carries (ISO 15765-2: a first frame's 12-bit length).
inline constexpr std::size_t kMaxRequestBytes = 4095;

// The identifier a module answers on: 8 above an 11-bit request identifier, source and target
// swapped in a 29-bit one.
std::string answer_address(std::string_view module);
// Whether a request of service `sid` only reads: asking it again changes nothing in the module.
bool only_reads(std::uint8_t sid);
// Whether every message of the answer is the module's "response pending" for service `sid`.
bool answers_only_pending(const AssembledAnswer& answer, std::uint8_t sid);

// What the adapter says of itself: its identification, the protocol it is set to, and the
// battery voltage at the diagnostic socket (0 for no reading).
struct AdapterInfo {
  std::string version;
  std::string protocol;
  float voltage = 0.0f;
};

// A module's answer to one request: the adapter's lines, and the messages assembled from them
// once, for every reader of the answer.
struct ModuleAnswer {
  ResponseLines lines;
  AssembledAnswer messages;
};

// Counters of the exchange, read by benchmarks and tests.
struct ExchangeStats {
  std::uint64_t exchanges = 0;
  // Time spent waiting on purpose (the drain window after a failed exchange), not for an answer.
  std::chrono::nanoseconds deliberate_wait{0};
  // What crossed the line, for comparing a whole operation with its wire-time floor.
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t module_requests = 0;  // exchanges that were not AT commands
  // Module requests sent with a response count, so the adapter answered without its final wait.
  std::uint64_t counted_requests = 0;
  // Module requests nobody answered (NO DATA): the adapter waited its whole time-out.
  std::uint64_t unanswered_requests = 0;
};

// The link to the one ELM327 adapter of the process. Every byte to and from the adapter
// goes through `send_command`, which holds the port lock for one command line and its
// whole answer, so exchanges never interleave.
// What is asked over the link lives in units of its own, each taking the link: the ISO 14229
// requests and answers (obd/uds), data identifiers and As-Built blocks (obd/asbuilt), and
// vehicle identification, the VIN among it (obd/vehicle).
class ELM327Adapter {
  struct Port {
    std::unique_ptr<SerialStream> stream;
    // The previous exchange ended with the prompt, so nothing late can still be on its way.
    bool settled = false;
    // A command's answer ended without its prompt (a time-out, or text and then a pause): the
    // adapter may still be working on it, and owes that prompt before it takes the next line.
    bool prompt_owed = false;
    // Whether the adapter sends requests longer than one frame by itself (STN-based ones
    // do); learnt at the first long request on this port.
    std::optional<bool> segments_long_requests;
    // Set up by `initialize`: from then on a restart banner means the settings are gone.
    bool initialised = false;
    // The adapter restarted by itself (power dip, brownout) and forgot its settings; they
    // are put back before the next request goes out.
    bool lost_settings = false;
    bool restoring = false;
    // What came after the prompt in the last read: not part of that answer, and looked at
    // (then dropped) before the next command.
    std::string stray;
    // The header the adapter holds, when our own ATSH set it and nothing since can have
    // changed it: a request to the same module then goes without a header command. Forgotten
    // on any failure, time-out, restart, reconnect, and any other AT command.
    std::optional<std::string> header;
    // Whether the adapter takes a response count after a request ("22DE011": return after one
    // answer instead of listening on): unknown until the first counted request has an answer.
    // Some adapters take it after some services and answer "?" after others; those services
    // go without it from then on.
    std::optional<bool> response_count;
    std::set<std::string> uncounted_services;
    // The P2* each module announced in its session answer: how long it may take to give its final
    // answer after a "response pending".
    std::map<std::string, std::chrono::milliseconds> p2_star;
    // Module and service ("726 2E") of the requests a module answered with "response pending" on
    // this port: they go without a count and with the adapter's longest wait.
    std::set<std::string> slow_requests;
  };
  // What was heard of a module's final answer while the adapter monitored for it.
  struct LateAnswer {
    ResponseLines lines;  // empty unless heard
    bool heard = false;
  };

 public:
  static constexpr std::uint64_t kDefaultTimeoutMs = 15000;
  static constexpr std::uint32_t kDefaultBaudRate = 38400;
  // The adapter's answer timer as the program leaves it (ATST, units of 4.096 ms): its power-on value.
  static constexpr std::string_view kUsualTimer = "32";

  explicit ELM327Adapter(boost::asio::any_io_executor executor, std::optional<std::uint32_t> baud_rate = {},
                         bool debug = true);
  ELM327Adapter(const ELM327Adapter&) = delete;
  ELM327Adapter& operator=(const ELM327Adapter&) = delete;
  ~ELM327Adapter();

  // Every trace line of this adapter (the lines sent and received among them), kept whether or
  // not debug output is on; for the problem report and the replaying simulator.
  util::TraceLog& trace_log() const noexcept { return *trace_log_; }

  // Sends one command line (without terminator) and answers the adapter's cleaned answer,
  // its echo removed. Adapter messages such as NO DATA or ? come back as ordinary lines.
  boost::asio::awaitable<Result<ResponseLines>> send_command(std::string command);

  // As send_command, but an answer with an "ERROR" or "?" line is a failure, and failures
  // are retried after 100, 200, 400 ... ms, without holding the port in between.
  boost::asio::awaitable<Result<ResponseLines>> send_at_command(std::string command, unsigned attempts);

  // One hold of the port lock, for exchanges that must follow one another with nothing in
  // between: a module's header and its request, the frames of a segmented request.
  class Exchange {
   public:
    // One exchange, as send_command; `limit` replaces the adapter's response limit for it.
    boost::asio::awaitable<Result<ResponseLines>> send(std::string command,
                                                       std::optional<std::chrono::milliseconds> limit = {});
    // One attempt of an AT command, judged as send_at_command judges it.
    boost::asio::awaitable<Result<ResponseLines>> send_at(
        std::string command, std::optional<std::chrono::milliseconds> limit = {});
    Port& port() { return *port_; }

   private:
    friend class ELM327Adapter;
    Exchange(ELM327Adapter& adapter, util::AsyncGuarded<Port>::Access port)
        : adapter_(&adapter), port_(std::move(port)) {}
    ELM327Adapter* adapter_;
    util::AsyncGuarded<Port>::Access port_;
  };
  boost::asio::awaitable<Exchange> hold_port();

  // --- CAN networks and module requests -------------------------------------------------------

  // Moves the adapter to HS-CAN (protocol 6) or MS-CAN (user protocol B at 125 kbit/s, or
  // protocol 6 on adapters without protocol B).
  boost::asio::awaitable<Result<void>> switch_bus(CANBus bus);
  // Sends a request to a module, up to `attempts` times, 100 ms apart. A final refusal (a
  // negative response other than "busy, repeat the request") is the module's answer and is not
  // asked again; nor is an adapter that restarted during an attempt: the caller decides what a
  // restart means.
  boost::asio::awaitable<Result<ResponseLines>> send_can_frame(std::string module, std::string request,
                                                               unsigned attempts);
  // One header command and one request, in one hold of the port; a negative response or
  // NO DATA is an error.
  boost::asio::awaitable<Result<ResponseLines>> try_send_can_frame(std::string module, std::string request);
  // As send_can_frame and try_send_can_frame, with the answer's messages assembled.
  boost::asio::awaitable<Result<ModuleAnswer>> request_module(std::string module, std::string request,
                                                              unsigned attempts);
  boost::asio::awaitable<Result<ModuleAnswer>> try_request_module(std::string module, std::string request);
  // A module's silence on an "MS-CAN" the adapter cannot reach says so in its hint.
  boost::asio::awaitable<OBDError> explain_silence(OBDError failure, const std::string& module);
  // One header command and one request with the answer taken as it came: only a failure of the
  // exchange itself (time-out, I/O, a refused header) is an error. `judge_module_answer` says
  // what the answer means.
  boost::asio::awaitable<Result<ModuleAnswer>> send_module_request(std::string module, std::string request);
  // Nothing when a module answered `request`; the module's refusal (7F, other than "busy, the
  // answer follows"); NO DATA when nobody answered or a module's announced answer never came;
  // an invalid response for the adapter's own text ("?").
  static std::optional<OBDError> judge_module_answer(const std::string& module, const std::string& request,
                                                     const ModuleAnswer& answer);
  // Whether the module only said that its answer would follow ("response pending"): it is there,
  // and slower than the adapter waited.
  static bool only_response_pending(const ModuleAnswer& answer);

  // --- Connecting ---------------------------------------------------------------------------

  // Tried in this order at every connection.
  static constexpr std::array<std::uint32_t, 6> kBaudSweep = {38400, 115200, 9600, 57600, 230400, 500000};

  // The listed port most likely to carry the adapter.
  boost::asio::awaitable<Result<std::string>> auto_detect_port();
  // Replaces the port listing used by auto-detection (tests use it to stand in for the system).
  using PortLister = std::function<Result<std::vector<PortInfo>>()>;
  void set_port_lister(PortLister lister) { port_lister_ = std::move(lister); }
  // Finds (when no port is given), opens and initialises the adapter, sweeping the baud
  // rates, and moves the status through connecting to connected or error.
  boost::asio::awaitable<Result<void>> connect(std::optional<std::string> port);
  // Opens and initialises the adapter at `port` again after the link was lost, and puts it back on
  // `bus`; the connection status is the caller's to change.
  boost::asio::awaitable<Result<void>> reconnect(std::string port, std::optional<CANBus> bus);
  // Resets the ELM327 and sets it up as the rest of the program expects.
  boost::asio::awaitable<Result<void>> initialize();
  // Whether an ELM327 answers at the port's rate: a harmless, read-only question (ATI) within
  // `limit` (capped by the adapter's time-out), so that a rate at which nothing answers costs a
  // fraction of a second.
  boost::asio::awaitable<Result<void>> probe_rate(std::chrono::milliseconds limit);
  // Closes the port and forgets the selected network. Cannot fail.
  boost::asio::awaitable<void> disconnect();

  // --- Identity and supply voltage ------------------------------------------------------------

  boost::asio::awaitable<Result<float>> read_voltage();
  static std::optional<float> parse_voltage(std::string_view text);
  boost::asio::awaitable<Result<AdapterInfo>> get_adapter_info();

  // --- Link state ---------------------------------------------------------------------------

  boost::asio::awaitable<bool> is_connected();
  // Whether reads answer sample data: no adapter was ever connected (or the user disconnected
  // it). A lost link is not that: its reads fail with "Adapter not connected", so that nothing
  // invented is taken for the vehicle's answer.
  boost::asio::awaitable<bool> serves_samples();
  // Whether the open stream has failed (end of file, an I/O error on the device): the cable
  // was pulled or the device went away. The connection status does not change by itself;
  // this is how a long operation notices. Cleared when a port is opened.
  bool link_lost() const { return link_lost_.load(); }
  // What showed the link lost, in words for the user.
  std::string link_lost_reason() const;
  // Whether an exchange failed because the adapter restarted and lost its settings.
  static bool is_adapter_reset(const OBDError& error);
  // Whether a module said "response pending" and then gave no final answer within its P2*.
  static bool is_unfinished_answer(const OBDError& error);
  // How many times the adapter was seen to restart by itself, by any exchange.
  std::uint64_t restarts() const { return restarts_.load(); }
  // Counts the ports opened: what was learnt of the vehicle over one link (which service a
  // module answers, say) holds while this stays the same.
  std::uint64_t link_generation() const { return link_generation_.load(); }
  boost::asio::awaitable<ConnectionStatus> status();
  // The port the open stream reads, nothing when none is open.
  boost::asio::awaitable<std::optional<std::string>> port_name();
  boost::asio::awaitable<void> set_status(ConnectionStatus status);

  boost::asio::awaitable<std::optional<CANBus>> current_bus();
  boost::asio::awaitable<void> set_current_bus(std::optional<CANBus> bus);

  // Opens `port` at `baud` and puts the stream in place, closing any stream that was there.
  // A failure leaves the slot as it was.
  boost::asio::awaitable<Result<void>> open_port(std::string port, std::uint32_t baud);
  // Takes the stream out and closes it. Answers whether a stream was open.
  boost::asio::awaitable<bool> close_port();

  std::uint64_t timeout_ms() const { return timeout_ms_.load(); }
  void set_timeout_ms(std::uint64_t ms) { timeout_ms_.store(ms); }
  std::uint32_t baud_rate() const { return baud_rate_; }
  bool debug() const { return debug_; }
  bool demo_mode() const { return demo_mode_; }
  boost::asio::any_io_executor executor() const { return executor_; }
  ExchangeStats stats() const;

  // Writes "[ELM327] " + message to standard output while debug output is on.
  void trace(std::string_view message) const;

 private:
  // One command line and its answer, keeping track of the header the adapter holds.
  // `limit`: the response limit of this exchange, when not the adapter's own.
  boost::asio::awaitable<Result<ResponseLines>> exchange(Port& port, std::string command,
                                                         std::optional<std::chrono::milliseconds> limit = {});
  boost::asio::awaitable<Result<ResponseLines>> transfer(Port& port, std::string command,
                                                         std::optional<std::chrono::milliseconds> limit);
  boost::asio::awaitable<Result<ResponseLines>> read_raw_response(Port& port, const std::string& command,
                                                                  std::chrono::milliseconds limit);
  // Waits until the adapter has given its prompt, at most `bound`: at once when its last answer
  // ended with one. The initialisation's pauses are these waits.
  boost::asio::awaitable<void> wait_for_prompt(std::chrono::milliseconds bound);
  boost::asio::awaitable<Result<ResponseLines>> send_long_request(Exchange& exchange,
                                                                  const std::string& request);
  // Answers whether what was dropped shows that the adapter restarted.
  boost::asio::awaitable<bool> drain(Port& port);
  // Reads up to the prompt an earlier command still owes, interrupting the adapter if it is
  // still busy; what arrives on the way is dropped into `dropped`.
  boost::asio::awaitable<void> collect_owed_prompt(Port& port, std::string& dropped);
  // Puts the settings of `initialize` (and the selected network) back after a restart.
  boost::asio::awaitable<Result<void>> restore_settings(Port& port);
  void mark_link_lost(
      std::string reason = "The adapter went away: the cable was pulled or the device lost power.");
  // Counts exchanges in a row that brought nothing back; several mark the link lost.
  void note_silence(bool silent);
  // After an exchange to which the adapter said nothing at all: a short question it always
  // answers at once. Silence again marks the link lost; answers whether it is alive.
  boost::asio::awaitable<bool> still_answers();
  // The baud sweep and initialisation of `connect`, without touching the status.
  boost::asio::awaitable<Result<void>> open_adapter(const std::string& port);

  // Response pending (late_answer.cpp).
  static std::chrono::milliseconds p2_star(const Port& port, const std::string& module);
  // One request with adaptive timing off and the adapter's longest timer, then the usual ones.
  boost::asio::awaitable<Result<ResponseLines>> send_patiently(Exchange& held, const std::string& request);
  // Has the adapter monitor the module's answer address until its final answer to `sid` or P2*.
  boost::asio::awaitable<Result<LateAnswer>> listen_for_final_answer(Port& port, const std::string& module,
                                                                     std::uint8_t sid);
  // `lines` held only the module's "response pending": answers them with the final answer added
  // when it came; a read that could not be heard whole is asked once more, patiently.
  boost::asio::awaitable<Result<ResponseLines>> await_final_answer(Exchange& held, const std::string& module,
                                                                   const std::string& request,
                                                                   ResponseLines lines);

  boost::asio::any_io_executor executor_;
  util::AsyncGuarded<ConnectionStatus> status_{ConnectionStatus::disconnected};
  util::AsyncGuarded<std::optional<CANBus>> current_bus_;
  util::AsyncGuarded<Port> port_;
  std::atomic<std::uint64_t> timeout_ms_{kDefaultTimeoutMs};
  std::atomic<bool> link_lost_{false};
  mutable std::mutex link_lost_mutex_;  // leaf lock over the reason
  std::string link_lost_reason_;
  // Exchanges in a row to which the adapter sent nothing at all.
  std::atomic<unsigned> silent_exchanges_{0};
  // The adapter refused protocol B when asked for MS-CAN, so "MS-CAN" is HS-CAN in truth.
  std::atomic<bool> ms_can_unreachable_{false};
  // The network as the trace names it beside each line: -1 none, else the CANBus's value.
  std::atomic<int> traced_bus_{-1};
  std::shared_ptr<util::TraceLog> trace_log_ = std::make_shared<util::TraceLog>();
  std::atomic<std::uint64_t> restarts_{0};
  std::atomic<std::uint64_t> link_generation_{0};
  const std::uint32_t baud_rate_;
  const bool debug_;
  const bool demo_mode_ = false;
  PortLister port_lister_ = list_ports;

  std::atomic<std::uint64_t> exchanges_{0};
  std::atomic<std::int64_t> deliberate_wait_ns_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::atomic<std::uint64_t> module_requests_{0};
  std::atomic<std::uint64_t> counted_requests_{0};
  std::atomic<std::uint64_t> unanswered_requests_{0};
};

}  // namespace kestrune::obd::elm327
