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

std::vector<CanFrame> Elm327::send_frame(const Route& route, Bytes data, TimePoint now) {
  if (route.padded) data = pad_frame(std::move(data));
  return vehicle_.transmit(route.bus, CanFrame{settings_.header & 0x7FF, std::move(data)}, now);
}

std::optional<std::vector<CanFrame>> Elm327::exchange(const Route& route, const Bytes& request,
                                                      TimePoint now) {
  std::vector<CanFrame> frames;
  if (route.formatted) {
    if (request.size() > 7 && (!options_.stn || request.size() > 0xFFF)) return std::nullopt;
    vehicle_.record(settings_.header & 0x7FF, request, route.bus);
    const auto segments = segment(request);
    frames = send_frame(route, segments.front(), now);
    if (segments.size() > 1) {
      // Long request: the target's flow control releases the consecutive frames.
      const auto fc = std::find_if(frames.begin(), frames.end(), [](const CanFrame& f) {
        return frame_type(f.data) == FrameType::flow_control;
      });
      if (fc == frames.end() || (fc->data[0] & 0x0F) != 0) return std::vector<CanFrame>{};
      frames.clear();
      for (std::size_t i = 1; i < segments.size(); ++i) {
        auto more = send_frame(route, segments[i], now);
        frames.insert(frames.end(), more.begin(), more.end());
      }
    }
  } else {
    if (request.size() > 8) return std::nullopt;
    vehicle_.record(settings_.header & 0x7FF, request, route.bus);
    frames = send_frame(route, request, now);
  }
  // Flow control for every first frame that arrives, as CFC1 does; the consecutive frames follow.
  if (route.iso15765 && settings_.flow_control) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frame_type(frames[i].data) != FrameType::first) continue;
      auto fc = pad_frame(flow_control_frame());
      auto more = vehicle_.transmit(route.bus, CanFrame{frames[i].id - 8, std::move(fc)}, now);
      frames.insert(frames.end(), more.begin(), more.end());
    }
  }
  std::erase_if(frames, [this](const CanFrame& f) { return !accepts(f.id); });
  return frames;
}

std::string Elm327::format_frame(std::uint32_t id, const Bytes& data) const {
  const std::string sep = settings_.spaces ? " " : "";
  std::string line;
  if (settings_.headers) line += format_address(id) + sep;
  if (settings_.show_dlc) line += std::to_string(data.size()) + sep;
  return line + to_hex(data, sep);
}

std::vector<std::string> Elm327::format(const Route& route, const std::vector<CanFrame>& frames) const {
  std::vector<std::string> lines;
  if (!route.formatted) {
    for (const auto& f : frames) lines.push_back(format_frame(f.id, f.data));
    return lines;
  }
  const std::string sep = settings_.spaces ? " " : "";
  struct Message {
    std::size_t length = 0;
    std::vector<Bytes> parts;
  };
  std::map<std::uint32_t, Message> open;
  std::vector<std::pair<std::uint32_t, Message>> done;
  for (const auto& f : frames) {
    const auto& d = f.data;
    switch (frame_type(d)) {
      case FrameType::single: {
        const std::size_t length = std::min<std::size_t>(d[0] & 0x0F, d.size() - 1);
        if (settings_.headers) {
          lines.push_back(
              format_frame(f.id, Bytes(d.begin(), d.begin() + 1 + static_cast<std::ptrdiff_t>(length))));
        } else {
          lines.push_back(
              to_hex(Bytes(d.begin() + 1, d.begin() + 1 + static_cast<std::ptrdiff_t>(length)), sep));
        }
        break;
      }
      case FrameType::first: {
        const std::size_t length = (d[0] & 0x0F) << 8 | d[1];
        if (settings_.headers) {
          lines.push_back(format_frame(f.id, d));
          open[f.id] = Message{length - std::min<std::size_t>(length, 6), {}};
        } else {
          lines.push_back(hex_byte(static_cast<std::uint8_t>(length >> 8)).substr(1) +
                          hex_byte(length & 0xFF));
          lines.push_back("0:" + sep + to_hex(Bytes(d.begin() + 2, d.end()), sep));
          open[f.id] = Message{length - std::min<std::size_t>(length, 6), {}};
        }
        break;
      }
      case FrameType::consecutive: {
        auto it = open.find(f.id);
        if (it == open.end()) break;
        // The adapter does not cut the last frame to the message length: its padding shows, and only
        // the byte count (or the first frame's length) tells the host where the message ends.
        auto& m = it->second;
        m.length -= std::min(m.length, d.size() - 1);
        if (settings_.headers) {
          lines.push_back(format_frame(f.id, d));
        } else {
          const char index = "0123456789ABCDEF"[d[0] & 0x0F];
          lines.push_back(std::string(1, index) + ":" + sep + to_hex(Bytes(d.begin() + 1, d.end()), sep));
        }
        if (m.length == 0) open.erase(it);
        break;
      }
      default:
        break;  // flow control frames are the adapter's own business
    }
  }
  return lines;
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
      frames = exchange(used, request, now);
      if (frames && !frames->empty()) {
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
    frames = exchange(used, request, now);
    if (!frames) return answer("?");
  }

  if (expected && options_.count_frames && frames->size() > static_cast<std::size_t>(*expected))
    frames->resize(static_cast<std::size_t>(*expected));
  if (!s.responses) return std::move(finish(reply, "", elapsed));
  // Answers slower than the adapter's time-out are never seen.
  if (frames->empty() || options_.latency > timeout()) {
    return std::move(finish(reply, "NO DATA", elapsed + timeout()));
  }
  std::string text;
  for (const auto& l : format(used, *frames)) text += l + eol();
  reply.chunks.push_back({elapsed + options_.latency, text});
  std::size_t answers = 0;
  for (const auto& f : *frames) {
    const auto type = frame_type(f.data);
    if (!used.formatted || type == FrameType::single || type == FrameType::first) ++answers;
  }
  const bool enough = expected && answers >= static_cast<std::size_t>(*expected);
  return std::move(finish(reply, "", enough ? milliseconds{0} : final_wait()));
}

}  // namespace kestrune::sim
