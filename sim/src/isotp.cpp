/*
 * Implements the module side of ISO 15765-2 segmentation. frame_type classifies a frame by the
 * high nibble of its PCI byte, segment cuts an answer into frames, and each IsoTpServer holds one
 * incoming and one outgoing transfer. receive reassembles multi-frame requests and releases queued
 * answer frames when the tester's flow control arrives. send returns only the first frame and
 * queues the rest, so each later tester frame must be passed to receive to get them out.
 */
#include "sim/src/isotp.hpp"

#include <algorithm>

namespace kestrune::sim {

FrameType frame_type(const Bytes& frame) {
  if (frame.empty()) return FrameType::invalid;
  switch (frame[0] >> 4) {
    case 0:
      return FrameType::single;
    case 1:
      return FrameType::first;
    case 2:
      return FrameType::consecutive;
    case 3:
      return FrameType::flow_control;
    default:
      return FrameType::invalid;
  }
}

// The first frame carries a 12-bit length and six data bytes, and each consecutive frame carries
// seven more, with the sequence wrapping from 15 to 0. For 20 bytes: 10 14 with bytes 0-5, then 21
// with 6-12, then 22 with 13-19.
std::vector<Bytes> segment(const Bytes& message) {
  if (message.size() <= 7) {
    Bytes sf{static_cast<std::uint8_t>(message.size())};
    sf.insert(sf.end(), message.begin(), message.end());
    return {sf};
  }
  std::vector<Bytes> frames;
  // The 12-bit length field holds at most 0xFFF, and only that many bytes are segmented.
  const auto length = std::min<std::size_t>(message.size(), 0xFFF);
  Bytes ff{static_cast<std::uint8_t>(0x10 | length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
  ff.insert(ff.end(), message.begin(), message.begin() + 6);
  frames.push_back(std::move(ff));
  std::uint8_t sequence = 1;
  for (std::size_t pos = 6; pos < length; pos += 7, sequence = (sequence + 1) & 0x0F) {
    Bytes cf{static_cast<std::uint8_t>(0x20 | sequence)};
    const auto end = std::min(length, pos + 7);
    cf.insert(cf.end(), message.begin() + static_cast<std::ptrdiff_t>(pos),
              message.begin() + static_cast<std::ptrdiff_t>(end));
    frames.push_back(std::move(cf));
  }
  return frames;
}

Bytes pad_frame(Bytes frame, std::uint8_t filler) {
  if (frame.size() < 8) frame.resize(8, filler);
  return frame;
}

Bytes flow_control_frame() {
  return {0x30, 0x00, 0x00};
}

IsoTpServer::Received IsoTpServer::receive(const Bytes& frame, bool functional, TimePoint now) {
  Received out;
  switch (frame_type(frame)) {
    case FrameType::single: {
      const std::size_t length = frame[0] & 0x0F;
      if (length == 0 || length + 1 > frame.size()) break;  // CAN FD escape or truncated: not for us
      rx_expected_ = 0;
      out.request = Bytes(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(length));
      break;
    }
    case FrameType::first: {
      // Functional requests are single frames only; a first frame shorter than 8 bytes is malformed.
      if (functional || frame.size() < 8) break;
      const std::size_t length = (frame[0] & 0x0F) << 8 | frame[1];
      // A length below 8 would have fitted in a single frame.
      if (length < 8) break;
      // Everything after the PCI and length bytes is the first data; the next consecutive frame
      // must carry sequence 1.
      rx_.assign(frame.begin() + 2, frame.end());
      rx_expected_ = length;
      rx_sequence_ = 1;
      rx_last_ = now;
      out.frames.push_back(pad_frame(flow_control_frame(), filler_));
      break;
    }
    case FrameType::consecutive: {
      if (rx_expected_ == 0 || functional) break;
      if (now - rx_last_ > kTimeout || (frame[0] & 0x0F) != rx_sequence_) {
        rx_expected_ = 0;  // out of order or too late: the transfer is abandoned
        break;
      }
      // Padding in the last frame is appended too, and the resize below cuts it off. For 20
      // expected bytes: 6 after the first frame, 13 after the first consecutive frame, and 20
      // after the second.
      rx_.insert(rx_.end(), frame.begin() + 1, frame.end());
      rx_sequence_ = (rx_sequence_ + 1) & 0x0F;
      rx_last_ = now;
      if (rx_.size() >= rx_expected_) {
        rx_.resize(rx_expected_);
        out.request = rx_;
        rx_expected_ = 0;
      }
      break;
    }
    case FrameType::flow_control: {
      // A flow control with nothing queued, or one arriving more than kTimeout after the last
      // release, drops the queued answer.
      if (tx_pending_.empty() || now - tx_since_ > kTimeout) {
        tx_pending_.clear();
        break;
      }
      const auto status = frame[0] & 0x0F;
      if (status == 1) break;  // wait
      if (status != 0) {       // overflow or invalid: abort the answer
        tx_pending_.clear();
        break;
      }
      // A block size of 0 releases every queued frame, otherwise at most that many. With five
      // queued and block size 2, two are sent and three wait for the next flow control.
      const std::size_t block = frame.size() > 1 && frame[1] != 0 ? frame[1] : tx_pending_.size();
      const auto n = std::min(block, tx_pending_.size());
      for (std::size_t i = 0; i < n; ++i) out.frames.push_back(pad_frame(tx_pending_[i], filler_));
      tx_pending_.erase(tx_pending_.begin(), tx_pending_.begin() + static_cast<std::ptrdiff_t>(n));
      tx_since_ = now;
      break;
    }
    case FrameType::invalid:
      break;
  }
  return out;
}

std::vector<Bytes> IsoTpServer::send(const Bytes& message, TimePoint now) {
  auto frames = segment(message);
  // A new answer replaces any frames still queued from an earlier one; a single-frame answer
  // leaves the queue empty.
  tx_pending_.assign(frames.begin() + 1, frames.end());
  tx_since_ = now;
  return {pad_frame(frames.front(), filler_)};
}

void IsoTpServer::reset() {
  rx_expected_ = 0;
  tx_pending_.clear();
}

}  // namespace kestrune::sim
