// Requests longer than one CAN frame (ISO 15765-2), for adapters that cannot segment them.
//
// A genuine ELM327 with automatic formatting sends at most seven request bytes and answers
// "?" to anything longer, such as the write of an As-Built block of more than four bytes.
// With automatic formatting off it sends each line as one raw frame, so the transport is
// done here: a first frame, the module's flow control, the consecutive frames. The module's
// answer is handed back as automatic formatting would have shown it.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "obd/elm327/adapter.hpp"
#include "util/sleep.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;

namespace {

struct FlowControl {
  std::uint8_t status = 0;      // 0 continue, 1 wait, 2 overflow
  std::uint8_t block_size = 0;  // frames before the next flow control; 0 = all
  std::chrono::microseconds separation{0};
};

std::optional<std::vector<std::uint8_t>> frame_bytes(const std::string& line) {
  std::string compact = line;
  std::erase(compact, ' ');
  return util::parse_hex(compact);
}

std::optional<FlowControl> find_flow_control(const ResponseLines& lines) {
  for (const auto& line : lines) {
    const auto bytes = frame_bytes(line);
    if (!bytes || bytes->size() < 3 || ((*bytes)[0] >> 4) != 0x3) continue;
    const std::uint8_t st = (*bytes)[2];
    std::chrono::microseconds separation{0};
    if (st <= 0x7F)
      separation = std::chrono::milliseconds(st);
    else if (st >= 0xF1 && st <= 0xF9)
      separation = std::chrono::microseconds(100 * (st - 0xF0));
    else
      separation = std::chrono::milliseconds(0x7F);  // reserved values: the longest allowed
    return FlowControl{static_cast<std::uint8_t>((*bytes)[0] & 0x0F), (*bytes)[1], separation};
  }
  return std::nullopt;
}

// Raw frames as automatic formatting shows them: single frames as their data bytes, a
// multi-frame answer as its byte count followed by the data of each frame. Adapter
// messages (NO DATA, CAN ERROR ...) pass through.
ResponseLines formatted(const ResponseLines& raw) {
  ResponseLines out;
  std::size_t remaining = 0;
  for (const auto& line : raw) {
    const auto bytes = frame_bytes(line);
    if (!bytes || bytes->empty()) {
      out.push_back(line);
      continue;
    }
    const auto& b = *bytes;
    const std::uint8_t type = b[0] >> 4;
    std::span<const std::uint8_t> data;
    if (type == 0x0) {
      data = std::span(b).subspan(1, std::min<std::size_t>(b[0] & 0x0F, b.size() - 1));
    } else if (type == 0x1 && b.size() >= 2) {
      remaining = (static_cast<std::size_t>(b[0] & 0x0F) << 8) | b[1];
      char count[8];
      std::snprintf(count, sizeof count, "%03zX", remaining);
      out.emplace_back(count);
      data = std::span(b).subspan(2);
      data = data.first(std::min(data.size(), remaining));
      remaining -= data.size();
    } else if (type == 0x2) {
      data = std::span(b).subspan(1);
      data = data.first(std::min(data.size(), remaining));
      remaining -= data.size();
    } else {
      continue;  // flow control frames are the transport's own
    }
    if (!data.empty()) out.push_back(util::hex_spaced(data));
  }
  return out;
}

OBDError transport_error(std::string text) {
  return OBDError(OBDError::Kind::ProtocolError, {std::move(text)},
                  "The module did not accept a long request. Check the ignition and try again.");
}

// Sends the frames of `payload` after automatic formatting was turned off; answers the
// module's answer to the last frame, raw.
asio::awaitable<Result<ResponseLines>> send_frames(ELM327Adapter::Exchange& held,
                                                   const std::vector<std::uint8_t>& payload) {
  const std::size_t size = payload.size();
  std::vector<std::uint8_t> first = {static_cast<std::uint8_t>(0x10 | (size >> 8)),
                                     static_cast<std::uint8_t>(size & 0xFF)};
  first.insert(first.end(), payload.begin(), payload.begin() + 6);
  auto answer = co_await held.send(util::hex_compact(first));
  if (!answer) co_return answer;

  std::size_t offset = 6;
  std::uint8_t sequence = 1;
  for (;;) {
    auto control = find_flow_control(*answer);
    if (!control) {
      // No flow control: the module refused the first frame (a negative response) or is
      // silent; the caller judges that answer.
      co_return *answer;
    }
    if (control->status == 2)
      co_return std::unexpected(
          transport_error("the module has no room for " + std::to_string(size) + " bytes (overflow)"));
    if (control->status != 0) co_return std::unexpected(transport_error("the module asked to wait"));

    for (std::size_t sent = 0; offset < size && (control->block_size == 0 || sent < control->block_size);
         ++sent) {
      if (control->separation.count() > 0) co_await util::sleep_for(control->separation);
      std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(0x20 | (sequence++ & 0x0F))};
      const std::size_t take = std::min<std::size_t>(7, size - offset);
      frame.insert(frame.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                   payload.begin() + static_cast<std::ptrdiff_t>(offset + take));
      offset += take;
      answer = co_await held.send(util::hex_compact(frame));
      if (!answer) co_return answer;
    }
    if (offset >= size) co_return *answer;
    // The block is complete: its last answer holds the next flow control.
  }
}

}  // namespace

asio::awaitable<Result<ResponseLines>> ELM327Adapter::send_long_request(Exchange& held,
                                                                        const std::string& request) {
  auto& port = held.port();
  if (!port.segments_long_requests) {
    // STN-based adapters identify themselves to STI and segment long requests on their own.
    auto identity = co_await held.send("STI");
    port.segments_long_requests =
        identity && std::any_of(identity->begin(), identity->end(),
                                [](const std::string& l) { return util::contains(l, "STN"); });
  }
  if (*port.segments_long_requests) co_return co_await held.send(request);

  const auto payload = util::parse_hex(request);
  trace("Long request (" + std::to_string(payload->size()) + " bytes): sending as ISO 15765-2 segments");
  auto raw_mode = co_await held.send_at("ATCAF0");
  if (!raw_mode) co_return std::unexpected(std::move(raw_mode.error()));
  auto answer = co_await send_frames(held, *payload);
  // Formatting goes back on whatever happened: every other request relies on it.
  auto restored = co_await held.send_at("ATCAF1");
  if (!answer) co_return answer;
  if (!restored) co_return std::unexpected(std::move(restored.error()));
  co_return formatted(*answer);
}

}  // namespace kestrune::obd::elm327
