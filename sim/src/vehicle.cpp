/*
 * Routes tester CAN frames to the simulated modules and collects their replies, holding delayed
 * answers until their time. transmit passes a frame to the ISO-TP server of each module it
 * addresses and hands a completed request to that module's Ecu. It then segments the answer back
 * through the same server. When a module has response pending set for the request's service, a 7F
 * xx 78 notice goes out at once and the rest waits, time-sorted, in later_, which deliver,
 * upcoming and lose_before drain. nodes_ and profile_.modules share indexes, so later_ and
 * bus_order_ name a module by its position in both. Faults that block writes set off gather in
 * due_ until take_due_faults takes them.
 */
#include "sim/src/vehicle.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kestrune::sim {

// Prints three hex digits from the low 12 bits: the byte of bits 8-11 loses its first character,
// as in the header's "7E0". Higher bits are dropped.
std::string format_address(std::uint32_t id) {
  return hex_byte(static_cast<std::uint8_t>(id >> 8 & 0x0F)).substr(1) +
         hex_byte(static_cast<std::uint8_t>(id & 0xFF));
}

Vehicle::Vehicle(VehicleProfile profile, TimePoint epoch) : profile_(std::move(profile)), epoch_(epoch) {
  nodes_.reserve(profile_.modules.size());
  // Nodes are pushed in module order, so index i names the same module in nodes_ and in
  // profile_.modules.
  for (auto& m : profile_.modules) nodes_.push_back(Node{Ecu(m), IsoTpServer{m.padding}, false, {}});
  // Several answers to one functional request leave in order of CAN id, the lower id winning arbitration.
  bus_order_.resize(nodes_.size());
  std::iota(bus_order_.begin(), bus_order_.end(), 0);
  // Indexes are sorted rather than nodes, which keeps that shared layout: modules 7E0 and 726 at
  // indexes 0 and 1 give the order {1, 0}.
  std::sort(bus_order_.begin(), bus_order_.end(),
            [this](auto a, auto b) { return profile_.modules[a].address < profile_.modules[b].address; });
}

std::vector<CanFrame> Vehicle::transmit(Bus bus, const CanFrame& frame, TimePoint now) {
  std::vector<CanFrame> out;
  const VehicleContext context{profile_.vin, profile_.battery_voltage, epoch_};
  for (const auto index : bus_order_) {
    const auto& module = profile_.modules[index];
    auto& node = nodes_[index];
    // 7DF reaches only OBD modules, and a physical frame reaches only the module with that exact
    // request id. Either way the module must sit on the frame's bus, and a silenced module takes
    // nothing.
    const bool functional = frame.id == kFunctionalAddress && module.obd;
    if (module.bus != bus || node.silenced || (frame.id != module.address && !functional)) continue;
    const std::uint32_t answer_id = module.address + 8u;
    // The transport may reply on its own before a request is complete, for example with flow
    // control for a first frame; those frames go out first.
    auto received = node.transport.receive(frame.data, functional, now);
    for (auto& f : received.frames) out.push_back({answer_id, std::move(f)});
    if (!received.request) continue;
    if (auto answer = node.ecu.handle(*received.request, functional, now, context)) {
      const auto& pending = module.response_pending;
      // Response pending is chosen by the request's service byte, so with 0x2E listed a block
      // write waits while a read on the same module answers at once.
      auto frames = pending && pending->services.contains((*received.request)[0])
                        ? answer_pending(index, *received.request, std::move(*answer), now)
                        : node.transport.send(*answer, now);
      for (auto& f : frames) out.push_back({answer_id, std::move(f)});
    }
    // This runs whenever a request was completed, even when the Ecu gave no answer.
    set_off_armed_fault(node, module.address, *received.request);
  }
  return out;
}

std::vector<Bytes> Vehicle::answer_pending(std::size_t index, const Bytes& request, Bytes answer,
                                           TimePoint now) {
  constexpr std::uint8_t kResponsePending = 0x78;
  const Bytes notice{0x7F, request[0], kResponsePending};
  const auto delay = profile_.modules[index].response_pending->delay;
  // Notices fall every 2 s before the delay, so a 5 s delay queues notices at 2 s and 4 s and the
  // answer at 5 s; a delay of 2 s or less queues the answer alone.
  for (auto repeat = kPendingRepeat; repeat < delay; repeat += kPendingRepeat)
    send_later(index, now + repeat, notice);
  send_later(index, now + delay, std::move(answer));
  return nodes_[index].transport.send(notice, now);
}

void Vehicle::send_later(std::size_t index, TimePoint at, Bytes message) {
  // upper_bound puts the message after any due at the same time, so messages with equal times
  // leave in the order they were queued.
  const auto after = std::upper_bound(later_.begin(), later_.end(), at,
                                      [](TimePoint t, const Later& l) { return t < l.at; });
  later_.insert(after, Later{at, index, std::move(message)});
}

std::optional<TimePoint> Vehicle::next_due(Bus bus) const {
  for (const auto& l : later_) {
    // later_ is in time order, so the first entry on this bus is the earliest one.
    if (profile_.modules[l.node].bus == bus) return l.at;
  }
  return std::nullopt;
}

std::vector<CanFrame> Vehicle::deliver(Bus bus, TimePoint until) {
  std::vector<CanFrame> out;
  // The loop stops at the first entry later than until; entries for the other bus are stepped over
  // and stay queued.
  for (auto l = later_.begin(); l != later_.end() && l->at <= until;) {
    const auto& module = profile_.modules[l->node];
    if (module.bus != bus) {
      ++l;
      continue;
    }
    // The message is sent at its own due time, not at until, so the transport's timing starts when
    // the module sent it.
    for (auto& f : nodes_[l->node].transport.send(l->message, l->at))
      out.push_back({module.address + 8u, std::move(f)});
    l = later_.erase(l);
  }
  return out;
}

std::vector<TimedFrame> Vehicle::upcoming(Bus bus) const {
  std::vector<TimedFrame> out;
  for (const auto& l : later_) {
    const auto& module = profile_.modules[l.node];
    if (module.bus != bus) continue;
    // segment and pad_frame rebuild the first frame apart from the transport, which is why this
    // method can stay const.
    out.push_back({l.at, {module.address + 8u, pad_frame(segment(l.message).front(), module.padding)}});
  }
  return out;
}

void Vehicle::lose_before(TimePoint time) {
  auto l = later_.begin();
  // Only messages due strictly before time are lost; one due exactly at time stays for deliver.
  for (; l != later_.end() && l->at < time; ++l) {
    (void)nodes_[l->node].transport.send(l->message, l->at);  // its first frame went by; the rest waits
  }
  later_.erase(later_.begin(), l);
}

bool Vehicle::has_nodes(Bus bus) const {
  return std::any_of(profile_.modules.begin(), profile_.modules.end(),
                     [bus](const ModuleProfile& m) { return m.bus == bus; });
}

void Vehicle::record(std::uint32_t header, const Bytes& request, Bus bus) {
  log_.push_back({format_address(header), to_hex(request), bus});
}

Vehicle::Node* Vehicle::find(std::uint16_t address) {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (profile_.modules[i].address == address) return &nodes_[i];
  }
  return nullptr;
}

const Vehicle::Node* Vehicle::find(std::uint16_t address) const {
  // find only reads, so the const overload reuses the same search.
  return const_cast<Vehicle*>(this)->find(address);
}

namespace {
std::unexpected<std::string> no_module(std::uint16_t address) {
  return std::unexpected("no module " + format_address(address));
}
}  // namespace

std::expected<void, std::string> Vehicle::set_silenced(std::uint16_t address, bool silenced) {
  auto* node = find(address);
  if (node == nullptr) return no_module(address);
  node->silenced = silenced;
  // Resetting the transport drops any half-received or half-sent message. Silencing also forgets
  // the module's queued messages, and unsilencing does not bring them back.
  node->transport.reset();
  if (silenced) forget_later(static_cast<std::size_t>(node - nodes_.data()));
  return {};
}

std::expected<void, std::string> Vehicle::set_response_pending(std::uint16_t address,
                                                               std::optional<ResponsePending> pending) {
  for (auto& module : profile_.modules) {
    if (module.address != address) continue;
    // This changes profile_ itself, and transmit reads it on each request. It applies from the
    // next request; messages already queued still go out.
    module.response_pending = std::move(pending);
    return {};
  }
  return no_module(address);
}

std::expected<void, std::string> Vehicle::reject_write(std::uint16_t address, std::uint8_t block,
                                                       std::uint8_t nrc) {
  auto* node = find(address);
  if (node == nullptr) return no_module(address);
  // An nrc of 0 makes the block accept writes again.
  if (nrc == 0) {
    node->ecu.accept_write(block);
  } else {
    node->ecu.reject_write(block, nrc);
  }
  return {};
}

std::expected<void, std::string> Vehicle::set_stored_codes(std::uint16_t address,
                                                           std::vector<std::string> codes) {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    auto& module = profile_.modules[i];
    if (module.address != address) continue;
    for (auto& c : codes) {
      // Codes are upper-cased and all checked before any is stored, so one bad code leaves the old
      // list untouched.
      c = upper(c);
      if (!parse_dtc_entry(c)) return std::unexpected("bad trouble code " + c);
    }
    module.dtcs.stored = std::move(codes);
    return {};
  }
  return no_module(address);
}

std::expected<void, std::string> Vehicle::set_misread(std::uint16_t address, std::uint8_t block,
                                                      std::optional<Bytes> bytes) {
  auto* node = find(address);
  if (node == nullptr) return no_module(address);
  if (!node->ecu.has_block(block)) {
    return std::unexpected("module " + format_address(address) + " has no block DE" + hex_byte(block));
  }
  node->ecu.set_misread(block, std::move(bytes));
  return {};
}

std::expected<void, std::string> Vehicle::arm_after_write(std::uint16_t address, std::uint8_t block,
                                                          AfterWriteFault fault) {
  auto* node = find(address);
  if (node == nullptr) return no_module(address);
  // Arming the same block again replaces the earlier fault.
  node->after_write[block] = fault;
  return {};
}

void Vehicle::set_off_armed_fault(Node& node, std::uint16_t address, const Bytes& request) {
  constexpr std::uint8_t kWriteService = 0x2E;
  // Only a write request 2E DE xx of a DE block can set off a fault; request[2] is the block
  // number, the same key arm_after_write used.
  if (request.size() < 3 || request[0] != kWriteService || request[1] != 0xDE) return;
  const auto armed = node.after_write.find(request[2]);
  if (armed == node.after_write.end()) return;
  due_.push_back({armed->second, address});
  // The entry is erased so the fault goes off once.
  node.after_write.erase(armed);
}

std::vector<DueFault> Vehicle::take_due_faults() {
  return std::exchange(due_, {});
}

void Vehicle::reset_sessions() {
  for (auto& node : nodes_) {
    // Silenced flags and armed faults are kept; only sessions, transport state and queued messages
    // go.
    node.ecu.reset_session();
    node.transport.reset();
  }
  later_.clear();  // a module that lost power forgets what it was about to send
}

void Vehicle::forget_later(std::size_t index) {
  std::erase_if(later_, [index](const Later& l) { return l.node == index; });
}

bool Vehicle::in_extended_session(std::uint16_t address, TimePoint now) const {
  const auto* node = find(address);
  // An unknown address counts as not being in an extended session.
  return node != nullptr && node->ecu.in_extended_session(now);
}

}  // namespace kestrune::sim
