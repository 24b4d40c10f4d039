#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/src/bytes.hpp"
#include "sim/src/ecu.hpp"
#include "sim/src/isotp.hpp"
#include "sim/src/profile.hpp"

namespace kestrune::sim {

struct CanFrame {
  std::uint32_t id = 0;
  Bytes data;
};

// A frame a module puts on a network at a given time.
struct TimedFrame {
  TimePoint at;
  CanFrame frame;
};

constexpr std::uint32_t kFunctionalAddress = 0x7DF;

// A fault that waits for a module's answer to a block write and follows it: the adapter's
// (unplug, brownout, mute), the module's (silence), or noise in place of that answer (garbage).
enum class AfterWriteFault { unplug, brownout, mute, garbage, silence };

// A fault set off by a write to the module at `address`.
struct DueFault {
  AfterWriteFault fault;
  std::uint16_t address = 0;
  bool operator==(const DueFault&) const = default;
};

// A request the adapter put on a network, as tests read it back to check routing.
struct LoggedRequest {
  std::string header;   // "7E0"
  std::string request;  // "22F190"
  Bus bus;
};

// The vehicle's two CAN networks and the modules on them. A tester frame on one network reaches the
// module whose request id it carries (or every OBD module for 7DF); modules answer on id + 8.
// Most answers leave at once; a module set to answer "response pending" sends its real answer later:
// such messages wait in the vehicle until their time, whether or not anybody listens then.
class Vehicle {
 public:
  // Between "response pending" notices of one request (within P2* = 5 s).
  static constexpr std::chrono::milliseconds kPendingRepeat{2000};

  explicit Vehicle(VehicleProfile profile, TimePoint epoch = SimClock::now());
  Vehicle(const Vehicle&) = delete;
  Vehicle& operator=(const Vehicle&) = delete;

  // One tester frame on a network at `now` (the time the modules take it); answers the frames the
  // modules sent in reply at once, in bus order.
  std::vector<CanFrame> transmit(Bus bus, const CanFrame& frame, TimePoint now);

  // When the next message a module sends later leaves on the network, if any is waiting.
  std::optional<TimePoint> next_due(Bus bus) const;
  // The frames the modules on the network send at `until` and before, in time order: a message in one
  // frame whole, a longer one its first frame (the rest waits for the tester's flow control).
  std::vector<CanFrame> deliver(Bus bus, TimePoint until);
  // What the waiting messages on the network put on it when nobody answers a first frame: each one's
  // first frame at its time. Changes nothing (a monitoring adapter only listens).
  std::vector<TimedFrame> upcoming(Bus bus) const;
  // The messages due before `time` went out with nobody listening.
  void lose_before(TimePoint time);

  // Whether any module sits on the network (one without nodes acknowledges no frame).
  bool has_nodes(Bus bus) const;
  void record(std::uint32_t header, const Bytes& request, Bus bus);
  const std::vector<LoggedRequest>& log() const { return log_; }

  std::expected<void, std::string> set_silenced(std::uint16_t address, bool silenced);
  // Nothing: the module answers everything at once again.
  std::expected<void, std::string> set_response_pending(std::uint16_t address,
                                                        std::optional<ResponsePending> pending);
  std::expected<void, std::string> reject_write(std::uint16_t address, std::uint8_t block, std::uint8_t nrc);
  std::expected<void, std::string> set_stored_codes(std::uint16_t address, std::vector<std::string> codes);
  // Reads of the block answer `bytes` instead of the stored data (nothing: the stored data again).
  std::expected<void, std::string> set_misread(std::uint16_t address, std::uint8_t block,
                                               std::optional<Bytes> bytes);
  // Arms `fault` for the next write request of the block that reaches the module (whatever it answers).
  // The fault goes off once: it is then due, and the adapter takes it with take_due_faults().
  std::expected<void, std::string> arm_after_write(std::uint16_t address, std::uint8_t block,
                                                   AfterWriteFault fault);
  // The faults set off since the last call, in order; the adapter performs them once it has sent the
  // answer of the request that set them off.
  std::vector<DueFault> take_due_faults();
  void set_battery_voltage(double volts) { profile_.battery_voltage = volts; }
  double battery_voltage() const { return profile_.battery_voltage; }
  // Every module falls back to its default session, as after a power dip.
  void reset_sessions();
  bool in_extended_session(std::uint16_t address, TimePoint now) const;

  const VehicleProfile& profile() const { return profile_; }

 private:
  struct Node {
    Ecu ecu;
    IsoTpServer transport;
    bool silenced = false;
    std::map<std::uint8_t, AfterWriteFault> after_write;  // block number -> armed fault
  };

  // A message a module sends later.
  struct Later {
    TimePoint at;
    std::size_t node;
    Bytes message;
  };

  Node* find(std::uint16_t address);
  const Node* find(std::uint16_t address) const;
  void set_off_armed_fault(Node& node, std::uint16_t address, const Bytes& request);
  // The notice now, and the answer (with repeated notices) later; frames to send at once.
  std::vector<Bytes> answer_pending(std::size_t index, const Bytes& request, Bytes answer, TimePoint now);
  void send_later(std::size_t index, TimePoint at, Bytes message);
  void forget_later(std::size_t index);

  VehicleProfile profile_;
  TimePoint epoch_;
  std::vector<Node> nodes_;  // parallel to profile_.modules, which never changes size
  std::vector<std::size_t> bus_order_;
  std::vector<LoggedRequest> log_;
  std::vector<DueFault> due_;
  std::vector<Later> later_;  // in time order
};

std::string format_address(std::uint32_t id);  // "7E0"

}  // namespace kestrune::sim
