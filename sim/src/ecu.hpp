#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/src/bytes.hpp"
#include "sim/src/profile.hpp"

namespace kestrune::sim {

// What every module of one vehicle shares.
struct VehicleContext {
  const std::string& vin;
  double battery_voltage;
  TimePoint epoch;  // live values drift with the time since this moment
};

// The diagnostic services of one module: OBD-II services 01-0A (emissions modules only) and the UDS
// services for trouble codes, identification and As-Built coding, with the default/extended session rule.
class Ecu {
 public:
  static constexpr std::chrono::seconds kS3{5};  // extended session ends after this long without a request

  explicit Ecu(ModuleProfile& profile) : profile_(profile) {}

  // Answers one complete request; nothing when the module stays silent.
  std::optional<Bytes> handle(const Bytes& request, bool functional, TimePoint now,
                              const VehicleContext& vehicle);

  bool in_extended_session(TimePoint now) const;
  void reset_session() { extended_ = false; }
  void reject_write(std::uint8_t block, std::uint8_t nrc) { rejected_writes_[block] = nrc; }
  void accept_write(std::uint8_t block) { rejected_writes_.erase(block); }
  // Reads of the block answer `bytes` instead of what is stored (std::nullopt: the stored bytes again).
  void set_misread(std::uint8_t block, std::optional<Bytes> bytes);
  bool has_block(std::uint8_t block) const;
  const ModuleProfile& profile() const { return profile_; }

 private:
  struct Call {
    const Bytes& request;
    bool functional;
    TimePoint now;
    const VehicleContext& vehicle;
  };

  std::optional<Bytes> negative(const Call& call, std::uint8_t code) const;
  std::optional<Bytes> current_data(const Call& call);
  std::optional<Bytes> freeze_frame(const Call& call);
  std::optional<Bytes> trouble_codes(const Call& call);
  std::optional<Bytes> clear_codes(const Call& call);
  std::optional<Bytes> monitor_tests(const Call& call);
  std::optional<Bytes> vehicle_information(const Call& call);
  std::optional<Bytes> session_control(const Call& call);
  std::optional<Bytes> ecu_reset(const Call& call);
  std::optional<Bytes> read_data(const Call& call);
  std::optional<Bytes> write_data(const Call& call);
  std::optional<Bytes> tester_present(const Call& call);
  std::optional<Bytes> clear_diagnostic_information(const Call& call);
  std::optional<Bytes> read_dtc_information(const Call& call);

  // Stored and pending codes are forgotten (permanent ones stay), with the freeze frame and monitors.
  void clear_memory();
  // Three-byte DTC (code and failure type) -> ISO 14229 status byte.
  std::vector<std::pair<Bytes, std::uint8_t>> dtc_records() const;

  std::optional<Bytes> pid_value(std::uint8_t pid, const Call& call) const;
  std::optional<Bytes> did_value(std::uint16_t did, const Call& call) const;

  ModuleProfile& profile_;
  bool extended_ = false;
  TimePoint last_request_{};
  std::map<std::uint8_t, std::uint8_t> rejected_writes_;  // block number -> negative response code
  std::map<std::uint8_t, Bytes> misreads_;                // block number -> what reads answer instead
};

}  // namespace kestrune::sim
