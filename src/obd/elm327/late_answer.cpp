// A module that answers "response pending" (7F xx 78) has taken the request and answers later,
// within its P2* time. An adapter gives its prompt when its own timer runs out or when its
// response count is reached (the pending line counts as a line of data), so the final answer can
// arrive while nobody listens. This is how the exchange still hears it, on genuine ELM327 and
// STN adapters alike:
//  - at once: the adapter monitors the module's answer address (ATCRA + ATMA) for the rest of
//    P2*. Single-frame answers (writes, sessions, clears, short reads) arrive whole this way;
//    a monitoring adapter sends no flow control, so of a longer answer only its first frame.
//  - from then on: requests of that service to that module go without a response count and with
//    the adapter's longest wait (ATAT0, ATSTFF), so its timer outlasts the module's pause and the
//    final answer comes within the exchange, flow control and all.
//  - a read whose final answer could not be heard whole is asked once more that way; nothing
//    else is sent twice.
#include <boost/asio/use_awaitable.hpp>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/response.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A module that announced no P2* in a session answer may take this long (ISO 14229-2 default).
constexpr std::chrono::milliseconds kDefaultP2Star{5000};
// A module that keeps saying "pending" is followed no longer than this in all.
constexpr int kMaxPendingRenewals = 6;
constexpr auto kStopMonitorWait = 1s;
constexpr std::size_t kMonitorChunk = 128;
constexpr auto kRestOfMessageWait = 300ms;

bool is_pending(const Message& m) {
  return m.bytes.size() >= 3 && m.bytes[0] == 0x7F && m.bytes[2] == 0x78;
}

// The module's final answer to service `sid` among `messages`: its positive answer or a refusal
// other than "pending".
const Message* final_answer(const std::vector<Message>& messages, std::uint8_t sid) {
  for (const auto& m : messages) {
    if (m.bytes.empty()) continue;
    if (m.bytes[0] == static_cast<std::uint8_t>(sid + 0x40)) return &m;
    if (m.bytes.size() >= 3 && m.bytes[0] == 0x7F && m.bytes[1] == sid && m.bytes[2] != 0x78) return &m;
  }
  return nullptr;
}

}  // namespace

// Services whose request changes nothing in the module: asking again is harmless.
bool only_reads(std::uint8_t sid) {
  switch (sid) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x06:
    case 0x07:
    case 0x09:
    case 0x0A:
    case 0x19:
    case 0x22:
      return true;
    default:
      return false;
  }
}

std::string answer_address(std::string_view module) {
  const std::string m = util::to_upper(module);
  // 29-bit: the target and source bytes swap (18DA10F1 -> 18DAF110).
  if (m.size() == 8) return m.substr(0, 4) + m.substr(6, 2) + m.substr(4, 2);
  // 11-bit: a module answers 8 above its request identifier (7E0 -> 7E8).
  const unsigned reply = static_cast<unsigned>(std::stoul(m, nullptr, 16)) + 8;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = static_cast<int>(m.size() - 1) * 4; shift >= 0; shift -= 4)
    text += kDigits[(reply >> shift) & 0xF];
  return text;
}

bool answers_only_pending(const AssembledAnswer& answer, std::uint8_t sid) {
  const auto& messages = answer.messages;
  return !messages.empty() && std::all_of(messages.begin(), messages.end(), [sid](const Message& m) {
    return is_pending(m) && m.bytes[1] == sid;
  });
}

std::chrono::milliseconds ELM327Adapter::p2_star(const Port& port, const std::string& module) {
  const auto known = port.p2_star.find(module);
  return known == port.p2_star.end() ? kDefaultP2Star : known->second;
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::send_patiently(Exchange& held,
                                                                     const std::string& request) {
  // Adaptive timing would shorten the wait again after a quick answer: off for this request.
  auto adaptive = co_await held.send_at("ATAT0");
  if (!adaptive) co_return std::unexpected(std::move(adaptive.error()));
  auto longest = co_await held.send_at("ATSTFF");
  if (!longest) co_return std::unexpected(std::move(longest.error()));
  auto lines = co_await held.send(request);
  // The usual wait again, whatever the answer was.
  auto usual = co_await held.send_at("ATST" + std::string(kUsualTimer));
  if (usual) usual = co_await held.send_at("ATAT1");
  if (!usual) trace("Could not give the adapter its usual wait back: " + usual.error().message());
  co_return lines;
}

asio::awaitable<Result<ELM327Adapter::LateAnswer>> ELM327Adapter::listen_for_final_answer(
    Port& port, const std::string& module, std::uint8_t sid) {
  const auto p2 = p2_star(port, module);
  const std::string filter = "ATCRA" + answer_address(module);
  auto filtered = co_await exchange(port, filter);
  if (!filtered) co_return std::unexpected(std::move(filtered.error()));
  if (std::any_of(filtered->begin(), filtered->end(),
                  [](const std::string& l) { return util::contains(l, "?"); })) {
    trace("The adapter cannot filter what it monitors: the late answer is not heard");
    co_return LateAnswer{};
  }

  trace("TX: ATMA (listening " + std::to_string(p2.count()) + " ms for module " + module +
        "'s final answer)");
  SerialStream& stream = *port.stream;
  static constexpr std::string_view kMonitor = "ATMA\r";
  port.header.reset();
  port.settled = false;
  const auto written = co_await stream.write(
      std::span(reinterpret_cast<const std::uint8_t*>(kMonitor.data()), kMonitor.size()));
  bytes_sent_.fetch_add(written.bytes, std::memory_order_relaxed);
  if (written.error) {
    mark_link_lost();
    co_return std::unexpected(OBDError::serial_port_error("Write failed: " + written.error.message()));
  }

  LateAnswer late;
  std::string text;
  std::array<std::uint8_t, kMonitorChunk> chunk{};
  auto deadline = Clock::now() + p2;
  std::size_t pendings = 0;
  int renewals = 0;
  bool ended_by_itself = false;
  while (Clock::now() < deadline) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto read = co_await stream.read_some(chunk, wait);
    if (read.error == asio::error::timed_out || read.error == asio::error::would_block ||
        read.error == asio::error::try_again)
      continue;
    if (read.error || read.bytes == 0) {
      mark_link_lost();
      co_return std::unexpected(
          OBDError(OBDError::Kind::AdapterDisconnected, {"while waiting for module " + module + "'s answer"},
                   "The adapter closed the connection. Check the cable and reconnect."));
    }
    bytes_received_.fetch_add(read.bytes, std::memory_order_relaxed);
    text.append(reinterpret_cast<const char*>(chunk.data()), read.bytes);
    if (text.find('>') != std::string::npos) {
      ended_by_itself = true;  // BUFFER FULL or the like: the adapter stopped monitoring
    }
    const auto complete = text.rfind('\r');
    if (complete == std::string::npos && !ended_by_itself) continue;
    late.lines =
        clean_response(std::string_view(text).substr(0, ended_by_itself ? text.find('>') : complete));
    const auto assembled = assemble_messages(late.lines);
    const auto now_pending = static_cast<std::size_t>(
        std::count_if(assembled.messages.begin(), assembled.messages.end(), is_pending));
    if (now_pending > pendings && renewals < kMaxPendingRenewals) {
      // Each new "pending" starts the module's P2* again.
      pendings = now_pending;
      ++renewals;
      deadline = Clock::now() + p2;
    }
    if (const auto* answer = final_answer(assembled.messages, sid)) {
      late.heard = answer->complete;
      if (answer->complete) break;
      // The first frame of a longer answer: a monitoring adapter sends no flow control, so the
      // rest rarely follows. Give it a moment in case this one does.
      deadline = std::min(deadline, Clock::now() + kRestOfMessageWait);
    }
    if (ended_by_itself) break;
  }
  for (const auto& l : late.lines) trace("RX (monitor): " + l);

  // Any byte stops monitoring; the adapter then says STOPPED and gives its prompt.
  std::string dropped;
  if (ended_by_itself) {
    dropped = text.substr(text.find('>'));
  } else {
    static constexpr std::uint8_t kInterrupt[] = {' '};
    const auto stop = co_await stream.write(kInterrupt);
    bytes_sent_.fetch_add(stop.bytes, std::memory_order_relaxed);
    if (stop.error) {
      mark_link_lost();
      co_return std::unexpected(OBDError::serial_port_error("Write failed: " + stop.error.message()));
    }
    std::array<std::uint8_t, kMonitorChunk> sink{};
    const auto until = Clock::now() + kStopMonitorWait;
    while (dropped.find('>') == std::string::npos && Clock::now() < until) {
      const auto r =
          co_await stream.read_some(sink, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()));
      if (r.error == asio::error::timed_out) break;
      if (r.error || r.bytes == 0) {
        mark_link_lost();
        co_return std::unexpected(OBDError::serial_port_error("Read error: " + r.error.message()));
      }
      bytes_received_.fetch_add(r.bytes, std::memory_order_relaxed);
      dropped.append(reinterpret_cast<const char*>(sink.data()), r.bytes);
    }
  }
  const auto prompt = dropped.find('>');
  if (prompt == std::string::npos) {
    port.prompt_owed = true;
  } else {
    port.stray = dropped.substr(prompt + 1);
    port.settled = true;
  }
  // Automatic receive filtering again: the next module's answers must get through.
  auto automatic = co_await exchange(port, "ATAR");
  if (!automatic) co_return std::unexpected(std::move(automatic.error()));
  if (!late.heard) late.lines.clear();
  co_return late;
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::await_final_answer(Exchange& held,
                                                                         const std::string& module,
                                                                         const std::string& request,
                                                                         ResponseLines lines) {
  Port& port = held.port();
  const auto sid = static_cast<std::uint8_t>(std::stoul(request.substr(0, 2), nullptr, 16));
  const std::string key = module + " " + request.substr(0, 2);
  if (port.slow_requests.insert(key).second)
    trace("Module " + module + " said its answer to " + request +
          " would follow: its requests of that service now wait for it");
  auto late = co_await listen_for_final_answer(port, module, sid);
  if (!late) co_return std::unexpected(std::move(late.error()));
  if (late->heard) {
    lines.insert(lines.end(), late->lines.begin(), late->lines.end());
    co_return lines;
  }
  if (!only_reads(sid)) {
    trace("No final answer from module " + module + " to " + request + " within its P2*");
    co_return lines;
  }
  // The answer of a read came too late, or too long to be heard whole while monitoring: asking
  // again changes nothing in the module, and this time the adapter waits for it.
  trace("Asking module " + module + " again for " + request + ", waiting as long as the adapter can");
  auto again = co_await send_patiently(held, request);
  if (!again) co_return again;
  if (answers_only_pending(assemble_messages(*again), sid)) {
    auto heard = co_await listen_for_final_answer(port, module, sid);
    if (!heard) co_return std::unexpected(std::move(heard.error()));
    again->insert(again->end(), heard->lines.begin(), heard->lines.end());
  }
  co_return again;
}

}  // namespace kestrune::obd::elm327
