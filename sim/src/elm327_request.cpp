// The request half of the ELM327: sending a hex request through the selected protocol and printing
// what comes back the way the adapter does.
#include <algorithm>
#include <map>
#include <utility>

#include "sim/src/elm327.hpp"
#include "sim/src/isotp.hpp"

namespace kestrune::sim {

using std::chrono::milliseconds;

namespace {

constexpr int kProtocolB = 11;
constexpr milliseconds kCanErrorDelay{60};
constexpr milliseconds kBusInitDelay{1200};
constexpr milliseconds kSearchStep{120};  // time the automatic search spends on one protocol

int hex_digit_value(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

}  // namespace

Elm327::Route Elm327::route(int protocol) const {
  const auto& s = settings_;
  Route r;
  switch (protocol) {
    case 1:
    case 2:
      r.kind = Route::Kind::no_data;  // no J1850 bus on this vehicle
      return r;
    case 3:
    case 4:
    case 5:
      r.kind = Route::Kind::bus_init_error;
      return r;
    case 6:
    case 7:
      r.kind = Route::Kind::network;
      r.bus = Bus::hs_can;
      r.formatted = s.auto_format;
      return r;
    case kProtocolB: {
      // The bit rate decides which network answers; a wrong one only sees bus errors.
      const bool multiplier = (s.pb_options & 0x10) != 0;
      const int numerator = multiplier ? 4000 : 500 * 7;
      const int kbps_times_7 = numerator / s.pb_divisor;
      if (kbps_times_7 == 125 * 7) {
        r.bus = Bus::ms_can;
      } else if (kbps_times_7 == 500 * 7) {
        r.bus = Bus::hs_can;
      } else {
        r.kind = Route::Kind::can_error;
        return r;
      }
      // The modules use 11-bit ids: frames sent with 29-bit ids reach nobody.
      r.kind = (s.pb_options & 0x80) != 0 ? Route::Kind::network : Route::Kind::nobody;
      r.iso15765 = (s.pb_options & 0x07) == 0x01;
      r.formatted = s.auto_format && r.iso15765;
      r.padded = (s.pb_options & 0x40) != 0;
      return r;
    }
    default:  // 8, 9, A, C: the wrong bit rate for both networks
      r.kind = Route::Kind::can_error;
      return r;
  }
}

bool Elm327::accepts(std::uint32_t id) const {
  const auto& pattern = settings_.receive_filter;
  if (pattern.empty()) return true;
  const auto text = pattern.size() == 3 ? format_address(id) : std::string(5, '0') + format_address(id);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != 'X' && pattern[i] != text[i]) return false;
  }
  return true;
}

std::vector<CanFrame> Elm327::send_frame(const Route& route, Bytes data, TimePoint at) {
  if (route.padded) data = pad_frame(std::move(data));
  return vehicle_.transmit(route.bus, CanFrame{settings_.header & 0x7FF, std::move(data)}, at);
}

std::optional<std::vector<CanFrame>> Elm327::send_request(const Route& route, const Bytes& request,
                                                          TimePoint at) {
  if (route.formatted) {
    if (request.size() > 7 && (!options_.stn || request.size() > 0xFFF)) return std::nullopt;
    vehicle_.record(settings_.header & 0x7FF, request, route.bus);
    const auto segments = segment(request);
    auto frames = send_frame(route, segments.front(), at);
    if (segments.size() == 1) return frames;
    // Long request: the target's flow control releases the consecutive frames.
    const auto fc = std::find_if(frames.begin(), frames.end(), [](const CanFrame& f) {
      return frame_type(f.data) == FrameType::flow_control;
    });
    if (fc == frames.end() || (fc->data[0] & 0x0F) != 0) return std::vector<CanFrame>{};
    frames.clear();
    for (std::size_t i = 1; i < segments.size(); ++i) {
      auto more = send_frame(route, segments[i], at);
      frames.insert(frames.end(), more.begin(), more.end());
    }
    return frames;
  }
  if (request.size() > 8) return std::nullopt;
  vehicle_.record(settings_.header & 0x7FF, request, route.bus);
  return send_frame(route, request, at);
}

Elm327::Heard Elm327::listen(const Route& route, TimePoint sent, std::vector<CanFrame> first,
                             std::optional<int> expected) {
  Heard heard;
  OpenMessages open;
  const auto at_once = sent + options_.latency;
  bool first_waiting = !first.empty();
  auto deadline = sent + timeout();
  std::size_t answers = 0;
  std::size_t frames = 0;
  for (;;) {
    // The modules' answers to this request, or what a module sends later (of this or an earlier request).
    const auto later = vehicle_.next_due(route.bus);
    const bool take_first = first_waiting && (!later || at_once <= *later);
    if (!take_first && !later) break;
    const auto at = take_first ? at_once : *later;
    if (at > deadline) break;
    auto batch = take_first ? std::exchange(first, {}) : vehicle_.deliver(route.bus, at);
    if (take_first) first_waiting = false;
    // Flow control for every first frame that arrives, as CFC1 does; the consecutive frames follow.
    if (route.iso15765 && settings_.flow_control) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (frame_type(batch[i].data) != FrameType::first) continue;
        auto more =
            vehicle_.transmit(route.bus, CanFrame{batch[i].id - 8, pad_frame(flow_control_frame())}, at);
        batch.insert(batch.end(), more.begin(), more.end());
      }
    }
    std::erase_if(batch, [this](const CanFrame& f) { return !accepts(f.id); });
    if (batch.empty()) continue;
    for (const auto& f : batch) {
      // Counting frames, the adapter stops listening after that many: the rest goes by unseen.
      if (options_.count_frames && expected && frames == static_cast<std::size_t>(*expected)) break;
      ++frames;
      const auto type = frame_type(f.data);
      if (!route.formatted || type == FrameType::single || type == FrameType::first) ++answers;
      for (auto& line : print(route, f, open)) heard.lines.emplace_back(at, std::move(line));
    }
    heard.any = true;
    deadline = at + final_wait();
    if (expected && (options_.count_frames ? frames : answers) >= static_cast<std::size_t>(*expected)) {
      heard.counted = true;
      break;
    }
  }
  return heard;
}

std::string Elm327::format_frame(std::uint32_t id, const Bytes& data) const {
  const std::string sep = settings_.spaces ? " " : "";
  std::string line;
  if (settings_.headers) line += format_address(id) + sep;
  if (settings_.show_dlc) line += std::to_string(data.size()) + sep;
  return line + to_hex(data, sep);
}

std::vector<std::string> Elm327::print(const Route& route, const CanFrame& f, OpenMessages& open) const {
  if (!route.formatted) return {format_frame(f.id, f.data)};
  const std::string sep = settings_.spaces ? " " : "";
  const auto& d = f.data;
  switch (frame_type(d)) {
    case FrameType::single: {
      const std::size_t length = std::min<std::size_t>(d[0] & 0x0F, d.size() - 1);
      const auto end = d.begin() + 1 + static_cast<std::ptrdiff_t>(length);
      if (settings_.headers) return {format_frame(f.id, Bytes(d.begin(), end))};
      return {to_hex(Bytes(d.begin() + 1, end), sep)};
    }
    case FrameType::first: {
      const std::size_t length = (d[0] & 0x0F) << 8 | d[1];
      open[f.id] = length - std::min<std::size_t>(length, 6);
      if (settings_.headers) return {format_frame(f.id, d)};
      return {hex_byte(static_cast<std::uint8_t>(length >> 8)).substr(1) + hex_byte(length & 0xFF),
              "0:" + sep + to_hex(Bytes(d.begin() + 2, d.end()), sep)};
    }
    case FrameType::consecutive: {
      auto it = open.find(f.id);
      if (it == open.end()) return {};
      // The adapter does not cut the last frame to the message length: its padding shows, and only
      // the byte count (or the first frame's length) tells the host where the message ends.
      auto& left = it->second;
      left -= std::min(left, d.size() - 1);
      if (left == 0) open.erase(it);
      if (settings_.headers) return {format_frame(f.id, d)};
      const char index = "0123456789ABCDEF"[d[0] & 0x0F];
      return {std::string(1, index) + ":" + sep + to_hex(Bytes(d.begin() + 1, d.end()), sep)};
    }
    default:
      return {};  // flow control frames are the adapter's own business
  }
}

Reply Elm327::request(std::string_view digits, TimePoint now) {
  auto& s = settings_;
  if (digits.find_first_not_of("0123456789ABCDEF") != std::string_view::npos || digits.size() < 2) {
    return answer("?");
  }
  // A single trailing digit is the number of answers to wait for.
  std::optional<int> expected;
  if (digits.size() % 2 == 1) {
    if (!options_.response_count) return answer("?");
    expected = hex_digit_value(digits.back());
    digits.remove_suffix(1);
    if (*expected == 0) return answer("?");
  }
  const auto request = *parse_hex(digits);
  // Some firmware takes the count after some services only.
  if (expected && options_.no_count_services.contains(request[0])) return answer("?");

  auto reply = start();
  reply.interruptible = true;
  const bool searching = s.automatic && s.active == 0;
  // A real adapter may take a second or two over its first request after choosing a protocol.
  milliseconds elapsed = searching ? options_.search_delay : milliseconds{0};
  if (std::exchange(protocol_fresh_, false)) elapsed = std::max(elapsed, options_.first_request_delay);
  // The modules take a request `latency` after the adapter sent it, and answer at once.
  const auto taken = [&] { return now + elapsed + options_.latency; };
  std::optional<std::vector<CanFrame>> frames;
  Route used;
  if (searching) {
    // Automatic search: try the CAN protocols of the vehicle's diagnostic network in turn.
    const int first = s.protocol == 0 ? 6 : s.protocol;
    used = route(first);
    if (used.formatted && request.size() > 7 && !options_.stn) return answer("?");
    if (!used.formatted && request.size() > 8) return answer("?");
    reply.chunks.push_back({milliseconds{0}, "SEARCHING..." + eol()});
    std::vector<int> order{first};
    for (int p : {6, 7}) {
      if (p != first) order.push_back(p);
    }
    for (int p : order) {
      used = route(p);
      elapsed += kSearchStep;
      if (used.kind != Route::Kind::network) continue;
      vehicle_.lose_before(now + elapsed);
      frames = send_request(used, request, taken());
      if (frames &&
          std::any_of(frames->begin(), frames->end(), [this](const auto& f) { return accepts(f.id); })) {
        s.active = p;
        break;
      }
    }
    reply.search_ends = reply.chunks.size();
    if (s.active == 0) return std::move(finish(reply, "UNABLE TO CONNECT", elapsed + timeout()));
  } else {
    used = route(s.active != 0 ? s.active : s.protocol);
    switch (used.kind) {
      case Route::Kind::can_error:
        return std::move(finish(reply, "CAN ERROR", elapsed + kCanErrorDelay));
      case Route::Kind::bus_init_error:
        return std::move(finish(reply, "BUS INIT: ...ERROR", elapsed + kBusInitDelay));
      case Route::Kind::no_data:
      case Route::Kind::nobody:
        return std::move(finish(reply, "NO DATA", elapsed + timeout()));
      case Route::Kind::network:
        break;
    }
    // A frame nobody acknowledges: the adapter's controller sees only errors on a network without nodes.
    if (!vehicle_.has_nodes(used.bus)) return std::move(finish(reply, "CAN ERROR", elapsed + kCanErrorDelay));
    // What went by before the request was out, nobody heard.
    vehicle_.lose_before(now + elapsed);
    frames = send_request(used, request, taken());
    if (!frames) return answer("?");
  }

  if (!s.responses) return std::move(finish(reply, "", elapsed));
  const auto heard = listen(used, now + elapsed, std::move(*frames), expected);
  if (!heard.any) return std::move(finish(reply, "NO DATA", elapsed + timeout()));
  // Each line leaves when its frame came, so a host reading in between sees them arrive in order.
  auto cursor = now;
  for (const auto& [at, line] : heard.lines) {
    reply.chunks.push_back({std::chrono::duration_cast<milliseconds>(at - cursor), line + eol()});
    cursor = at;
  }
  return std::move(finish(reply, "", heard.counted ? milliseconds{0} : final_wait()));
}

Reply Elm327::monitor(TimePoint now) {
  const auto& s = settings_;
  auto reply = start();
  reply.interruptible = true;
  reply.endless = true;
  // With no protocol chosen yet it listens on the vehicle's diagnostic network. A monitor only listens:
  // on a protocol this vehicle has no traffic for, it hears nothing.
  const auto used = route(s.active != 0 ? s.active : s.protocol != 0 ? s.protocol : 6);
  if (used.kind != Route::Kind::network) return reply;
  // It sends no flow control: of a long message only the first frame goes by.
  OpenMessages open;
  auto cursor = now;
  for (const auto& [at, frame] : vehicle_.upcoming(used.bus)) {
    if (!accepts(frame.id)) continue;
    for (auto& line : print(used, frame, open)) {
      reply.chunks.push_back({std::chrono::duration_cast<milliseconds>(at - cursor), line + eol()});
      cursor = at;
    }
  }
  return reply;
}

}  // namespace kestrune::sim
