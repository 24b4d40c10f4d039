// Moving between the CAN networks, and one diagnostic request to one module.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/response.hpp"
#include "obd/uds/services.hpp"
#include "util/sleep.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kCanRetryPause = 100ms;
// A genuine ELM327 with automatic formatting carries at most this many request bytes.
constexpr std::size_t kSingleFrameBytes = 7;

std::string_view trace_name(CANBus bus) {
  return bus == CANBus::HighSpeed ? "HighSpeed" : "MidSpeed";
}

OBDError bad_request(std::string text) {
  return OBDError(OBDError::Kind::ProtocolError, {std::move(text)},
                  "Check the module address and the request: they must be hexadecimal.");
}

// Addresses and requests become adapter command lines: only hexadecimal bytes go to a module.
// Anything else would be the adapter's own command ("ATH1", "ATCAF0" change how every later
// exchange is framed) or smuggle one in after a carriage return.
std::optional<OBDError> check_request(std::string_view module, std::string_view request) {
  if (!is_module_address(module)) {
    return bad_request("invalid module address '" + std::string(module) + "'");
  }
  const std::string shown(request.substr(0, 16));
  if (request.empty() || request.size() % 2 != 0 || !util::is_hex(request)) {
    return bad_request("request '" + shown + (request.size() > 16 ? "...'" : "'") + " for module " +
                       std::string(module) +
                       " is not hexadecimal bytes: only module requests are sent, never adapter commands");
  }
  if (request.size() / 2 > kMaxRequestBytes) {
    return bad_request("request for module " + std::string(module) + " is " +
                       std::to_string(request.size() / 2) + " bytes long; one CAN message carries at most " +
                       std::to_string(kMaxRequestBytes) + ". Nothing was sent.");
  }
  return std::nullopt;
}

// How an unfinished answer's error names the module.
constexpr std::string_view kWouldFollow = " would follow";

// A module's "busy, the answer follows" negative response.
constexpr std::uint8_t kResponsePending = 0x78;

// A refusal of the response count: a lone "?", the adapter's answer to a line it cannot parse.
bool refuses_count(const ResponseLines& lines) {
  return lines.size() == 1 && lines.front() == "?";
}

// An answer that ended before what it announced: a byte count or a first frame's length that
// more bytes should have followed.
bool cut_short(const ResponseLines& lines) {
  const auto messages = assemble_messages(lines).messages;
  return std::any_of(messages.begin(), messages.end(), [](const Message& m) { return !m.complete; });
}

// Errors name the command line that failed; a counted request is named as the request.
OBDError named_as_request(OBDError error, const std::string& sent, const std::string& request) {
  auto payload = error.payload();
  bool renamed = false;
  for (auto& text : payload) {
    if (text == sent) {
      text = request;
      renamed = true;
    }
  }
  if (!renamed) return error;
  return OBDError(error.kind(), std::move(payload), error.hint());
}

bool is_pending(const Message& m) {
  return m.bytes.size() >= 3 && m.bytes[0] == 0x7F && m.bytes[2] == kResponsePending;
}

// A module's "busy, repeat the request": the one refusal worth asking again.
constexpr std::string_view kBusyRepeatRequest = "21";

// Whether another attempt can change the outcome: a module's refusal is its answer, unless it
// asked to be asked again.
bool worth_retrying(const OBDError& error) {
  if (ELM327Adapter::is_adapter_reset(error)) return false;
  if (error.kind() != OBDError::Kind::ModuleError) return true;
  return !error.payload().empty() && error.payload().front() == kBusyRepeatRequest;
}

}  // namespace

bool ELM327Adapter::is_unfinished_answer(const OBDError& error) {
  return error.kind() == OBDError::Kind::Timeout && !error.payload().empty() &&
         error.payload().front().ends_with(kWouldFollow);
}

bool is_functional_address(std::string_view module) {
  const std::string address = util::to_upper(module);
  return address == "7DF" || address == "18DB33F1";
}

bool is_module_address(std::string_view text) {
  return (text.size() == 3 || text.size() == 6 || text.size() == 8) && util::is_hex(text);
}

asio::awaitable<Result<void>> ELM327Adapter::switch_bus(CANBus bus) {
  if (co_await current_bus() == bus) {
    trace("Already on " + std::string(trace_name(bus)));
    co_return Result<void>{};
  }
  trace("Switching to " + std::string(trace_name(bus)) + "...");

  bool fallback = bus == CANBus::HighSpeed;
  if (bus == CANBus::MidSpeed) {
    // Protocol B: 11-bit identifiers, 8-byte frames, ISO 15765-4 formatting, 500/4 = 125 kbit/s.
    const bool accepted = static_cast<bool>(co_await send_at_command("ATPB8104", 1));
    ms_can_unreachable_ = !accepted;
    if (accepted) {
      auto selected = co_await send_at_command("ATSPB", 3);
      if (!selected) co_return std::unexpected(std::move(selected.error()));
      trace("Switched to MS-CAN via protocol B (125 kbps)");
    } else {
      trace("Protocol B not supported (ELM327 clone?). Staying on HS-CAN — MS-CAN modules may not respond.");
      fallback = true;
    }
  }
  if (fallback) {
    auto selected = co_await send_at_command("ATSP6", 3);
    if (!selected) co_return std::unexpected(std::move(selected.error()));
  }
  co_await set_current_bus(bus);
  trace("Switched to " + std::string(trace_name(bus)));
  co_return Result<void>{};
}

std::optional<OBDError> ELM327Adapter::judge_module_answer(const std::string& module,
                                                           const std::string& request,
                                                           const ModuleAnswer& answer) {
  const auto& messages = answer.messages.messages;
  const auto sid = util::parse_hex(request.substr(0, 2));
  if (!sid) return std::nullopt;  // not a service request: the caller judges it
  if (!is_functional_address(module) && (*sid)[0] >= 0x10) {
    // One module was asked a diagnostic (ISO 14229) service, which it answers with one message: a
    // second final answer is another module's, and neither can be told for the one addressed.
    // (OBD services 01-0A may come as several numbered messages of one module.)
    const auto finals =
        std::count_if(messages.begin(), messages.end(), [](const Message& m) { return !is_pending(m); });
    if (finals > 1) {
      return OBDError::invalid_response(
          "More than one module answered " + request + " to module " + module + ": no answer is taken for it",
          list_notation(answer.lines));
    }
  }
  if (answer.messages.find({static_cast<std::uint8_t>((*sid)[0] + 0x40)})) return std::nullopt;
  for (const auto& message : messages) {
    const auto& b = message.bytes;
    if (b.size() >= 3 && b[0] == 0x7F && b[2] != kResponsePending)
      return OBDError::module_error(util::hex_compact(std::span(b).subspan(2, 1)));
  }
  if (!std::all_of(messages.begin(), messages.end(), is_pending))
    return std::nullopt;  // an answer of some other form: the caller reads it
  // Nobody answered (NO DATA; CAN ERROR: nothing on the network took the frame), or a module
  // said its answer would follow and it never came.
  const auto& lines = answer.lines;
  const bool unanswered = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return util::contains(l, "NO DATA") || util::contains(l, "CAN ERROR");
  });
  if (!messages.empty() && !unanswered) {
    return OBDError(
        OBDError::Kind::Timeout,
        {"module " + module + ", which said its answer to " + request + std::string(kWouldFollow)},
        "The module took the request but did not finish within its time. Read it again before "
        "deciding what it holds.");
  }
  if (unanswered || !messages.empty() || answer.messages.notices.empty()) return OBDError::no_data(module);
  return OBDError::invalid_response("No module answered " + request + " to " + module, list_notation(lines));
}

bool ELM327Adapter::only_response_pending(const ModuleAnswer& answer) {
  const auto& messages = answer.messages.messages;
  return !messages.empty() && std::all_of(messages.begin(), messages.end(), is_pending);
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::send_can_frame(std::string module, std::string request,
                                                                     unsigned attempts) {
  auto answer = co_await request_module(std::move(module), std::move(request), attempts);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->lines);
}

asio::awaitable<Result<ResponseLines>> ELM327Adapter::try_send_can_frame(std::string module,
                                                                         std::string request) {
  auto answer = co_await try_request_module(std::move(module), std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->lines);
}

asio::awaitable<Result<ModuleAnswer>> ELM327Adapter::request_module(std::string module, std::string request,
                                                                    unsigned attempts) {
  if (!co_await is_connected()) co_return std::unexpected(OBDError::adapter_not_connected());
  // A request that can never go out is not tried again.
  std::erase(request, ' ');
  if (auto problem = check_request(module, request)) co_return std::unexpected(std::move(*problem));
  attempts = std::max(attempts, 1u);
  std::optional<OBDError> failure;
  for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
    auto answer = co_await send_module_request(module, request);
    bool pending = false;
    if (answer) {
      auto judged = judge_module_answer(util::to_upper(module), request, *answer);
      if (!judged) co_return answer;
      pending = only_response_pending(*answer);
      answer = std::unexpected(std::move(*judged));
    }
    trace("CAN frame attempt " + std::to_string(attempt) + "/" + std::to_string(attempts) +
          " failed: " + answer.error().message());
    failure = std::move(answer.error());
    // A module that said its answer follows has the request: sending it again would repeat
    // what it may be doing already (a write, a clear).
    if (pending || !worth_retrying(*failure)) break;
    // An adapter says NO DATA for a silent module: when it said nothing at all, it is asked
    // whether it is there before the request goes again, so that a dead link ends the request
    // after one time-out rather than after every attempt's.
    if (failure->kind() == OBDError::Kind::Timeout && silent_exchanges_.load() > 0 && !link_lost() &&
        !co_await still_answers())
      break;
    if (link_lost()) break;
    if (attempt < attempts) co_await util::sleep_for(kCanRetryPause);
  }
  auto explained = co_await explain_silence(std::move(*failure), module);
  co_return std::unexpected(std::move(explained));
}

asio::awaitable<OBDError> ELM327Adapter::explain_silence(OBDError failure, const std::string& module) {
  if (failure.kind() != OBDError::Kind::NoData || !ms_can_unreachable_) co_return failure;
  const auto bus = co_await current_bus();
  if (bus != CANBus::MidSpeed) co_return failure;
  co_return OBDError(
      OBDError::Kind::NoData, failure.payload(),
      "This adapter does not accept protocol B (many ELM327 clones do not), so it cannot "
      "reach MS-CAN modules such as " +
          util::to_upper(module) +
          ". Use an adapter that supports MS-CAN (protocol B, or a switch to the MS-CAN pins).");
}

asio::awaitable<bool> ELM327Adapter::still_answers() {
  constexpr std::chrono::milliseconds kProbeLimit{2000};
  auto held = co_await hold_port();
  auto reply = co_await held.send("ATRV", kProbeLimit);
  if (reply && !reply->empty()) co_return true;
  if (!link_lost())
    mark_link_lost(
        "The adapter stopped answering: nothing came back to a request or to a question after it.");
  co_return false;
}

asio::awaitable<Result<ModuleAnswer>> ELM327Adapter::try_request_module(std::string module,
                                                                        std::string request) {
  auto answer = co_await send_module_request(module, request);
  if (!answer) co_return answer;
  if (auto failure = judge_module_answer(util::to_upper(module), request, *answer)) {
    auto explained = co_await explain_silence(std::move(*failure), module);
    co_return std::unexpected(std::move(explained));
  }
  co_return answer;
}

asio::awaitable<Result<ModuleAnswer>> ELM327Adapter::send_module_request(std::string module,
                                                                         std::string request) {
  std::erase(request, ' ');  // the adapter ignores spaces between the bytes
  if (auto problem = check_request(module, request)) co_return std::unexpected(std::move(*problem));

  // The header and its request in one hold of the port: another command's header cannot
  // come between them and send this request to the wrong module.
  module = util::to_upper(module);
  auto held = co_await hold_port();
  Port& port = held.port();
  // The adapter keeps its header until something changes it: a run of requests to one module
  // needs one header command.
  if (port.header != module) {
    auto header = co_await held.send_at("ATSH" + module);
    if (!header) co_return std::unexpected(std::move(header.error()));
  }

  const bool long_request = request.size() / 2 > kSingleFrameBytes;
  const std::string service = request.substr(0, 2);
  const bool one_module = !is_functional_address(module);
  const auto sid = static_cast<std::uint8_t>(std::stoul(service, nullptr, 16));
  const std::string slow_key = module + " " + service;
  // A module that said "response pending" to this service before is waited for.
  const bool slow = one_module && !long_request && port.slow_requests.contains(slow_key);
  // A request to one module may carry the number of answers to wait for, so the adapter
  // returns with the answer instead of listening on for more.
  const bool countable = one_module && !long_request && !slow && port.response_count != false &&
                         !port.uncounted_services.contains(service);
  // Plain statements, not a conditional expression: g++ 12 miscompiles co_await inside one.
  Result<ResponseLines> lines = std::unexpected(OBDError::adapter_not_connected());
  if (long_request) {
    lines = co_await send_long_request(held, request);
  } else if (slow) {
    // Counted as two answers (the pending notice and the final one), the adapter returns as soon
    // as the final answer is in instead of waiting out its longest timer.
    const bool count_both = port.response_count != false && !port.uncounted_services.contains(service);
    std::string patient = request;
    if (count_both) patient += "2";
    lines = co_await send_patiently(held, patient);
    // A refused line never reached the module; a cut answer is asked again only for a read,
    // which changes nothing in the module.
    if (lines && count_both && (refuses_count(*lines) || (cut_short(*lines) && only_reads(sid)))) {
      trace("Adapter does not take the count for " + request + ": asked again without it");
      port.uncounted_services.insert(service);
      lines = co_await send_patiently(held, request);
    }
  } else if (countable) {
    const std::string counted = request + "1";
    lines = co_await held.send(counted);
    if (!lines) co_return std::unexpected(named_as_request(std::move(lines.error()), counted, request));
    if (refuses_count(*lines)) {
      // "?" is the adapter refusing the line, never a module's answer: the plain form goes
      // under the same header (a refused line changes nothing).
      if (!port.response_count) {
        trace("Adapter refuses a response count: requests go without it");
        port.response_count = false;
      } else {
        trace("Adapter refuses a response count after service " + service + ": those requests go without it");
        port.uncounted_services.insert(service);
      }
      lines = co_await held.send(request);
    } else if (cut_short(*lines)) {
      // An adapter that counts frames rather than messages returns after the first frame of a
      // longer answer. The answer is asked for again without the count, and this service's
      // requests go without it from now on.
      trace("Adapter cut the answer to " + request + " at the response count: service " + service +
            " requests go without it");
      port.uncounted_services.insert(service);
      lines = co_await held.send(request);
    } else {
      if (!port.response_count)
        trace("Adapter takes a response count: requests to one module end at their answer");
      port.response_count = true;
      counted_requests_.fetch_add(1, std::memory_order_relaxed);
    }
  } else {
    lines = co_await held.send(request);
  }
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  AssembledAnswer messages = assemble_messages(*lines);
  if (one_module) {
    if (slow && !messages.messages.empty() &&
        std::none_of(messages.messages.begin(), messages.messages.end(), is_pending)) {
      // It answered at once this time: its requests of this service need no patience any more.
      port.slow_requests.erase(slow_key);
    }
    if (answers_only_pending(messages, sid)) {
      // The module has the request and answers later: listen for it, never send it again for that.
      auto completed = co_await await_final_answer(held, module, request, std::move(*lines));
      if (!completed) co_return std::unexpected(std::move(completed.error()));
      lines = std::move(completed);
      messages = assemble_messages(*lines);
    }
    if (sid == uds::kDiagnosticSessionControl) {
      if (const auto p2 = uds::announced_p2_star(messages)) port.p2_star[module] = *p2;
    }
  }
  co_return ModuleAnswer{std::move(*lines), std::move(messages)};
}

}  // namespace kestrune::obd::elm327
