#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/src/bytes.hpp"

namespace kestrune::sim {

// ISO 15765-2 frame types, from the high nibble of the first (PCI) byte.
enum class FrameType { single, first, consecutive, flow_control, invalid };
FrameType frame_type(const Bytes& frame);

// Splits a message into a single frame, or a first frame followed by consecutive frames (no padding).
std::vector<Bytes> segment(const Bytes& message);
Bytes pad_frame(Bytes frame, std::uint8_t filler = 0x00);
Bytes flow_control_frame();  // continue to send, no block limit, no separation time

// The module side of ISO 15765-2 for one request address: reassembles requests sent as several frames
// (answering the first frame with a flow control frame) and holds back the consecutive frames of a long
// answer until the tester's flow control frame arrives.
class IsoTpServer {
 public:
  // `filler` pads the module's frames to eight bytes.
  explicit IsoTpServer(std::uint8_t filler = 0x00) : filler_(filler) {}

  struct Received {
    std::vector<Bytes> frames;     // to send at once: flow control, or consecutive frames of an answer
    std::optional<Bytes> request;  // a complete request
  };

  Received receive(const Bytes& frame, bool functional, TimePoint now);
  // Frames of an answer to send now; the rest waits for the tester's flow control.
  std::vector<Bytes> send(const Bytes& message, TimePoint now);
  void reset();

 private:
  static constexpr std::chrono::milliseconds kTimeout{1000};  // N_Cr / N_Bs

  std::uint8_t filler_;
  Bytes rx_;
  std::size_t rx_expected_ = 0;
  std::uint8_t rx_sequence_ = 0;
  TimePoint rx_last_{};
  std::vector<Bytes> tx_pending_;
  TimePoint tx_since_{};
};

}  // namespace kestrune::sim
