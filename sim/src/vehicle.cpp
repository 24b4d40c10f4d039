#include "sim/src/vehicle.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kestrune::sim {

std::string format_address(std::uint32_t id) {
  return hex_byte(static_cast<std::uint8_t>(id >> 8 & 0x0F)).substr(1) +
         hex_byte(static_cast<std::uint8_t>(id & 0xFF));
}

Vehicle::Vehicle(VehicleProfile profile, TimePoint epoch) : profile_(std::move(profile)), epoch_(epoch) {
  nodes_.reserve(profile_.modules.size());
  for (auto& m : profile_.modules) nodes_.push_back(Node{Ecu(m), IsoTpServer{m.padding}, false, {}});
  // Several answers to one functional request leave in order of CAN id, the lower id winning arbitration.
  bus_order_.resize(nodes_.size());
  std::iota(bus_order_.begin(), bus_order_.end(), 0);
  std::sort(bus_order_.begin(), bus_order_.end(),
            [this](auto a, auto b) { return profile_.modules[a].address < profile_.modules[b].address; });
}

std::vector<CanFrame> Vehicle::transmit(Bus bus, const CanFrame& frame, TimePoint now) {
  std::vector<CanFrame> out;
  const VehicleContext context{profile_.vin, profile_.battery_voltage, epoch_};
  for (const auto index : bus_order_) {
    const auto& module = profile_.modules[index];
    auto& node = nodes_[index];
    const bool functional = frame.id == kFunctionalAddress && module.obd;
    if (module.bus != bus || node.silenced || (frame.id != module.address && !functional)) continue;
    const std::uint32_t answer_id = module.address + 8u;
    auto received = node.transport.receive(frame.data, functional, now);
    for (auto& f : received.frames) out.push_back({answer_id, std::move(f)});
    if (!received.request) continue;
    if (const auto answer = node.ecu.handle(*received.request, functional, now, context)) {
      for (auto& f : node.transport.send(*answer, now)) out.push_back({answer_id, std::move(f)});
    }
    set_off_armed_fault(node, module.address, *received.request);
  }
  return out;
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
  node->transport.reset();
  return {};
}

std::expected<void, std::string> Vehicle::reject_write(std::uint16_t address, std::uint8_t block,
                                                       std::uint8_t nrc) {
  auto* node = find(address);
  if (node == nullptr) return no_module(address);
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
  node->after_write[block] = fault;
  return {};
}

void Vehicle::set_off_armed_fault(Node& node, std::uint16_t address, const Bytes& request) {
  constexpr std::uint8_t kWriteService = 0x2E;
  if (request.size() < 3 || request[0] != kWriteService || request[1] != 0xDE) return;
  const auto armed = node.after_write.find(request[2]);
  if (armed == node.after_write.end()) return;
  due_.push_back({armed->second, address});
  node.after_write.erase(armed);
}

std::vector<DueFault> Vehicle::take_due_faults() {
  return std::exchange(due_, {});
}

void Vehicle::reset_sessions() {
  for (auto& node : nodes_) {
    node.ecu.reset_session();
    node.transport.reset();
  }
}

bool Vehicle::in_extended_session(std::uint16_t address, TimePoint now) const {
  const auto* node = find(address);
  return node != nullptr && node->ecu.in_extended_session(now);
}

}  // namespace kestrune::sim
