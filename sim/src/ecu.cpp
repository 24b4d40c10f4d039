/*
 * Simulates one module's answers to diagnostic requests. handle keeps the extended-session timer
 * current, refuses the OBD-II services on modules whose profile is not OBD, and picks one handler
 * per service from the first request byte. Each handler returns answer bytes, or nothing for
 * silence; negative builds the 0x7F answer, and functional requests get none. Answers are built
 * from the profile's PIDs, DIDs, as-built blocks, trouble codes, readiness bytes and vehicle
 * information. Clearing codes, writing blocks and changing sessions alter the module's state, and
 * the misread and rejected-write tables change what later reads and writes see.
 */
#include "sim/src/ecu.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "sim/src/encoding.hpp"

namespace kestrune::sim {

namespace {

// UDS negative response codes.
constexpr std::uint8_t kServiceNotSupported = 0x11;
constexpr std::uint8_t kSubFunctionNotSupported = 0x12;
constexpr std::uint8_t kIncorrectLength = 0x13;
constexpr std::uint8_t kConditionsNotCorrect = 0x22;
constexpr std::uint8_t kRequestOutOfRange = 0x31;
// Sent when a block write arrives outside the extended session.
constexpr std::uint8_t kNotSupportedInActiveSession = 0x7F;

// This bit in a sub-function byte asks for no positive answer.
constexpr std::uint8_t kSuppressPositiveResponse = 0x80;
constexpr std::uint16_t kVinDid = 0xF190;
constexpr std::uint16_t kAsBuiltDids = 0xDE00;  // block n is DE<n>

// ISO 14229 trouble codes.
constexpr std::uint8_t kReportDtcByStatusMask = 0x02;
// The status availability byte this module reports: every status bit is supported.
constexpr std::uint8_t kStatusAvailability = 0xFF;
constexpr std::uint8_t kTestFailed = 0x01;
constexpr std::uint8_t kPendingDtc = 0x04;
constexpr std::uint8_t kConfirmedDtc = 0x08;
constexpr std::uint32_t kAllGroups = 0xFFFFFF;

// PIDs 00, 20, 40 and so on are range PIDs; each one answers a support bitmap instead of a value.
constexpr bool is_range_pid(std::uint8_t pid) {
  return pid % 0x20 == 0;
}

// Bit mask of the supported PIDs in (base, base + 0x20], the last bit telling whether the next range exists.
Bytes range_mask(std::uint8_t base, const std::set<std::uint8_t>& supported) {
  // For base 0x00 with {0x01, 0x0C, 0x41} supported: 0x01 sets 0x80 in byte 0, and 0x0C (offset
  // 12) sets 0x10 in byte 1. The last bit is set because 0x41 lies above 0x20, so the mask is 80
  // 10 00 01.
  Bytes mask(4, 0);
  for (int offset = 1; offset <= 0x20; ++offset) {
    const int pid = base + offset;
    const bool next_range =
        offset == 0x20 && supported.upper_bound(static_cast<std::uint8_t>(pid)) != supported.end();
    if (supported.contains(static_cast<std::uint8_t>(pid)) || next_range) {
      mask[(offset - 1) / 8] |= static_cast<std::uint8_t>(0x80 >> ((offset - 1) % 8));
    }
  }
  return mask;
}

std::optional<Bytes> range_answer(std::uint8_t pid, const std::set<std::uint8_t>& supported) {
  // Range 00 is always answered; a later range is answered only if some supported PID lies above
  // it. With 0x41 as the highest supported PID, 0x40 is answered and 0x60 is not.
  if (pid != 0 && supported.upper_bound(pid) == supported.end()) return std::nullopt;
  return range_mask(pid, supported);
}

Bytes padded_text(const std::string& text, std::size_t size) {
  // Text shorter than size is padded with zero bytes; resize would cut longer text down to size.
  Bytes out(text.begin(), text.end());
  out.resize(size, 0x00);
  return out;
}

void append(Bytes& to, const Bytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

std::uint16_t word(std::uint8_t hi, std::uint8_t lo) {
  return static_cast<std::uint16_t>(hi << 8 | lo);
}

}  // namespace

bool Ecu::in_extended_session(TimePoint now) const {
  // The extended session lapses once more than kS3 has passed since the previous request.
  return extended_ && now - last_request_ <= kS3;
}

std::optional<Bytes> Ecu::handle(const Bytes& request, bool functional, TimePoint now,
                                 const VehicleContext& vehicle) {
  if (request.empty()) return std::nullopt;
  // The session is checked against the previous request's time before last_request_ moves on. Any
  // request, even an unknown service, therefore keeps the session alive.
  extended_ = in_extended_session(now);
  last_request_ = now;
  const Call call{request, functional, now, vehicle};
  // Body and chassis modules speak only the ISO 14229 services: the OBD-II ones are unknown to them.
  if (!profile_.obd && request[0] >= 0x01 && request[0] <= 0x0A) return negative(call, kServiceNotSupported);
  switch (request[0]) {
    case 0x01:
      return current_data(call);
    case 0x02:
      return freeze_frame(call);
    case 0x03:
    case 0x07:
    case 0x0A:
      return trouble_codes(call);
    case 0x04:
      return clear_codes(call);
    case 0x06:
      return monitor_tests(call);
    case 0x09:
      return vehicle_information(call);
    case 0x10:
      return session_control(call);
    case 0x11:
      return ecu_reset(call);
    case 0x14:
      return clear_diagnostic_information(call);
    case 0x19:
      return read_dtc_information(call);
    case 0x22:
      return read_data(call);
    case 0x2E:
      return write_data(call);
    case 0x3E:
      return tester_present(call);
    default:
      return negative(call, kServiceNotSupported);
  }
}

std::optional<Bytes> Ecu::negative(const Call& call, std::uint8_t code) const {
  if (call.functional) return std::nullopt;  // functional requests get no negative answers
  return Bytes{0x7F, call.request[0], code};
}

std::optional<Bytes> Ecu::pid_value(std::uint8_t pid, const Call& call) const {
  // The supported set is rebuilt on each call: PID 01 always, every live and fixed PID, and 41 for
  // OBD modules.
  std::set<std::uint8_t> supported{0x01};
  for (const auto& [p, v] : profile_.pids) supported.insert(p);
  for (const auto& [p, b] : profile_.pid_bytes) supported.insert(p);
  if (profile_.obd) supported.insert(0x41);
  if (is_range_pid(pid)) return range_answer(pid, supported);
  if (!supported.contains(pid)) return std::nullopt;
  // Fixed bytes from the profile take priority, even over the computed PID 01 and 41 answers.
  if (const auto fixed = profile_.pid_bytes.find(pid); fixed != profile_.pid_bytes.end())
    return fixed->second;
  if (pid == 0x01) {
    const auto& codes = profile_.dtcs.stored;
    const bool mil = std::any_of(codes.begin(), codes.end(), [](const auto& c) { return c[0] == 'P'; });
    const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(codes.size(), 0x7F));
    const auto& r = profile_.readiness_since_clear;
    // Byte A carries the MIL bit, set when any stored code begins with P, and the stored count
    // capped at 0x7F. For stored codes P0301 and B1234 that byte is 0x82, followed by the
    // readiness bytes since the last clear.
    return Bytes{static_cast<std::uint8_t>((mil ? 0x80 : 0) | count), r[0], r[1], r[2]};
  }
  if (pid == 0x41) {
    const auto& r = profile_.readiness_this_cycle;
    // This cycle's readiness has no MIL or count, so byte A is always zero.
    return Bytes{0x00, r[0], r[1], r[2]};
  }
  const auto& live = profile_.pids.at(pid);
  // The value drifts over the seconds since the vehicle epoch, starting from the battery voltage
  // or the profile value.
  const double base = live.follows_battery ? call.vehicle.battery_voltage : live.value;
  const double seconds = std::chrono::duration<double>(call.now - call.vehicle.epoch).count();
  return encode(live.encoding, drifting(base, live.drift, seconds, pid));
}

std::optional<Bytes> Ecu::current_data(const Call& call) {
  const auto& req = call.request;
  // One service byte plus one to six PIDs; any other length gets no answer.
  if (req.size() < 2 || req.size() > 7) return std::nullopt;
  Bytes answer{0x41};
  // A module with first_value_only answers just the first PID of a multi-PID request.
  const std::size_t end = profile_.first_value_only ? 2 : req.size();
  for (std::size_t i = 1; i < end; ++i) {
    if (auto value = pid_value(req[i], call)) {
      answer.push_back(req[i]);
      append(answer, *value);
    }
  }
  if (answer.size() == 1) return std::nullopt;  // OBD-II modules stay silent about PIDs they lack
  return answer;
}

std::optional<Bytes> Ecu::freeze_frame(const Call& call) {
  const auto& req = call.request;
  const auto& ff = profile_.freeze_frame;
  // After the service byte come pairs of PID and frame, so the length must be odd and at least 3,
  // as in 02 0C 00.
  if (!ff || req.size() < 3 || req.size() % 2 == 0) return std::nullopt;
  std::set<std::uint8_t> supported{0x02};
  for (const auto& [p, v] : ff->values) supported.insert(p);
  Bytes answer{0x42};
  for (std::size_t i = 1; i + 1 < req.size(); i += 2) {
    const auto pid = req[i];
    if (req[i + 1] != 0x00) continue;  // only frame 0 is stored
    std::optional<Bytes> value;
    if (is_range_pid(pid)) {
      value = range_answer(pid, supported);
    } else if (pid == 0x02) {
      // PID 02 of the freeze frame is the code that caused the frame to be stored.
      value = encode_dtc(ff->dtc);
    } else if (ff->values.contains(pid)) {
      value = encode(*pid_encoding(pid), ff->values.at(pid));
    }
    if (!value) continue;
    answer.push_back(pid);
    answer.push_back(0x00);
    append(answer, *value);
  }
  // When no requested pair matched, the module stays silent.
  if (answer.size() == 1) return std::nullopt;
  return answer;
}

std::optional<Bytes> Ecu::trouble_codes(const Call& call) {
  // Services 03, 07 and 0A take no parameters.
  if (call.request.size() != 1) return negative(call, kIncorrectLength);
  const auto service = call.request[0];
  const auto& codes = service == 0x03   ? profile_.dtcs.stored
                      : service == 0x07 ? profile_.dtcs.pending
                                        : profile_.dtcs.permanent;
  // The answer echoes the service plus 0x40, then a one-byte code count, then each code's bytes.
  Bytes answer{static_cast<std::uint8_t>(service + 0x40), static_cast<std::uint8_t>(codes.size())};
  for (const auto& code : codes) append(answer, parse_dtc_entry(code)->code);
  return answer;
}

std::optional<Bytes> Ecu::clear_codes(const Call& call) {
  if (call.request.size() != 1) return negative(call, kIncorrectLength);
  clear_memory();
  return Bytes{0x44};
}

void Ecu::clear_memory() {
  profile_.dtcs.stored.clear();
  profile_.dtcs.pending.clear();  // permanent codes stay until the monitor passes again
  profile_.freeze_frame.reset();
  // Clearing restarts the non-continuous monitors: every supported one is incomplete again.
  for (auto* r : {&profile_.readiness_since_clear, &profile_.readiness_this_cycle}) (*r)[2] = (*r)[1];
}

std::optional<Bytes> Ecu::clear_diagnostic_information(const Call& call) {
  const auto& req = call.request;
  if (req.size() != 4) return negative(call, kIncorrectLength);
  // The three group bytes form a 24-bit value that must be FFFFFF, meaning all groups, as in 14 FF
  // FF FF.
  if ((static_cast<std::uint32_t>(req[1]) << 16 | word(req[2], req[3])) != kAllGroups)
    return negative(call, kRequestOutOfRange);
  clear_memory();
  return Bytes{0x54};
}

// Every code of the stored and pending lists once per failure type, with its status bits: a stored code
// is confirmed and failed, a pending one pending, a code in both lists both.
std::vector<std::pair<Bytes, std::uint8_t>> Ecu::dtc_records() const {
  // Records are keyed by code plus failure type. A code listed both as stored and as pending ends
  // as one record with status 0x08|0x01|0x04 = 0x0D.
  std::vector<std::pair<Bytes, std::uint8_t>> records;
  const auto add = [&](const std::vector<std::string>& codes, std::uint8_t status) {
    for (const auto& code : codes) {
      const auto entry = parse_dtc_entry(code);
      Bytes dtc = entry->code;
      dtc.push_back(entry->failure_type);
      const auto known =
          std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == dtc; });
      if (known != records.end()) {
        known->second |= status;
      } else {
        records.emplace_back(std::move(dtc), status);
      }
    }
  };
  add(profile_.dtcs.stored, kConfirmedDtc | kTestFailed);
  add(profile_.dtcs.pending, kPendingDtc);
  return records;
}

std::optional<Bytes> Ecu::read_dtc_information(const Call& call) {
  const auto& req = call.request;
  if (req.size() < 2) return negative(call, kIncorrectLength);
  // The sub-function is checked before the length, so 19 01 gets 0x12 and not 0x13.
  if (req[1] != kReportDtcByStatusMask) return negative(call, kSubFunctionNotSupported);
  if (req.size() != 3) return negative(call, kIncorrectLength);
  Bytes answer{0x59, kReportDtcByStatusMask, kStatusAvailability};
  for (const auto& [dtc, status] : dtc_records()) {
    // The request's mask filters by status: 0x04 lists only pending codes, while 0xFF lists every
    // record.
    if ((status & req[2]) == 0) continue;
    append(answer, dtc);
    answer.push_back(status);
  }
  return answer;
}

// Service 06 in the CAN format: a request names one monitor (MID), or a range whose bitmap lists the
// monitors that have results; each result is nine bytes beginning with its MID.
std::optional<Bytes> Ecu::monitor_tests(const Call& call) {
  const auto& req = call.request;
  // A malformed service 06 request gets silence, not a negative answer.
  if (req.size() != 2) return std::nullopt;
  std::set<std::uint8_t> mids;
  for (const auto& t : profile_.monitor_tests) mids.insert(t[0]);
  // A range answer keeps the requested MID before the bitmap; the single-monitor path drops it
  // again below.
  Bytes answer{0x46, req[1]};
  if (is_range_pid(req[1])) {
    const auto mask = range_answer(req[1], mids);
    if (!mask) return std::nullopt;
    append(answer, *mask);
    return answer;
  }
  answer.pop_back();  // every result names its monitor itself
  for (const auto& t : profile_.monitor_tests) {
    if (t[0] == req[1]) append(answer, t);
  }
  if (answer.size() == 1) return std::nullopt;  // no results for a monitor it lacks
  return answer;
}

std::optional<Bytes> Ecu::vehicle_information(const Call& call) {
  const auto& req = call.request;
  // A module without vehicle information refuses the whole service, unlike an unknown item further
  // down, which gets silence.
  if (!profile_.obd_info) return negative(call, kServiceNotSupported);
  if (req.size() != 2) return std::nullopt;
  const auto& info = *profile_.obd_info;
  Bytes answer{0x49, req[1]};
  switch (req[1]) {
    case 0x00: {
      // Items 02, 04 and 0A are always listed; 06 and 08 appear only when their data exists.
      std::set<std::uint8_t> items{0x02, 0x04, 0x0A};
      if (!info.cvns.empty()) items.insert(0x06);
      if (!info.tracking.empty()) items.insert(0x08);
      append(answer, range_mask(0x00, items));
      break;
    }
    case 0x06:
      if (info.cvns.empty()) return std::nullopt;
      // A count byte comes first, then each CVN's bytes one after another.
      answer.push_back(static_cast<std::uint8_t>(info.cvns.size()));
      for (const auto& cvn : info.cvns) append(answer, cvn);
      break;
    case 0x08:
      if (info.tracking.empty()) return std::nullopt;
      answer.push_back(static_cast<std::uint8_t>(info.tracking.size()));
      // Each tracking counter is written as two bytes, high byte first.
      for (const auto counter : info.tracking)
        append(answer,
               Bytes{static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter & 0xFF)});
      break;
    case 0x02:
      // The 0x01 is the count of data items that follow.
      answer.push_back(0x01);
      append(answer, padded_text(call.vehicle.vin, 17));
      break;
    case 0x04:
      answer.push_back(static_cast<std::uint8_t>(info.calibration_ids.size()));
      for (const auto& id : info.calibration_ids) append(answer, padded_text(id, 16));
      break;
    case 0x0A:
      answer.push_back(0x01);
      append(answer, padded_text(info.ecu_name, 20));
      break;
    default:
      return std::nullopt;
  }
  return answer;
}

std::optional<Bytes> Ecu::session_control(const Call& call) {
  const auto& req = call.request;
  if (req.size() != 2) return negative(call, kIncorrectLength);
  // The suppress bit is removed before the session type is checked.
  const auto type = static_cast<std::uint8_t>(req[1] & ~kSuppressPositiveResponse);
  if (type == 0x02) return negative(call, kConditionsNotCorrect);  // programming needs the boot loader
  if (type != 0x01 && type != 0x03) return negative(call, kSubFunctionNotSupported);
  // The session changes before the suppress check, so a suppressed request still switches it.
  extended_ = type == 0x03;
  if ((req[1] & kSuppressPositiveResponse) != 0) return std::nullopt;
  // P2 = 50 ms, P2* = 5000 ms
  return Bytes{0x50, type, 0x00, 0x32, 0x01, 0xF4};
}

std::optional<Bytes> Ecu::ecu_reset(const Call& call) {
  const auto& req = call.request;
  if (req.size() != 2) return negative(call, kIncorrectLength);
  const auto type = static_cast<std::uint8_t>(req[1] & ~kSuppressPositiveResponse);
  if (type != 0x01) return negative(call, kSubFunctionNotSupported);
  // A reset always returns the module to the default session.
  extended_ = false;
  if ((req[1] & kSuppressPositiveResponse) != 0) return std::nullopt;
  return Bytes{0x51, type};
}

void Ecu::set_misread(std::uint8_t block, std::optional<Bytes> bytes) {
  // Passing bytes sets an override for that block; passing nothing removes it.
  if (bytes) {
    misreads_[block] = std::move(*bytes);
  } else {
    misreads_.erase(block);
  }
}

bool Ecu::has_block(std::uint8_t block) const {
  // Block n is the DID 0xDE00 | n; block 0x0A is DE0A.
  return profile_.as_built.contains(static_cast<std::uint16_t>(kAsBuiltDids | block));
}

std::optional<Bytes> Ecu::did_value(std::uint16_t did, const Call& call) const {
  if (const auto block = profile_.as_built.find(did); block != profile_.as_built.end()) {
    // Misreads are keyed by the DID's low byte and affect only reads, so a write still updates the
    // real block underneath.
    const auto misread = misreads_.find(static_cast<std::uint8_t>(did & 0xFF));
    return misread != misreads_.end() ? misread->second : block->second;
  }
  const auto it = profile_.dids.find(did);
  if (it == profile_.dids.end()) {
    // Without a profile entry, the VIN DID falls back to the vehicle's VIN padded to 17 bytes.
    if (did == kVinDid) return padded_text(call.vehicle.vin, 17);
    return std::nullopt;
  }
  const auto& value = it->second;
  if (value.kind != DidValue::Kind::live) return value.bytes;
  const auto& live = value.live;
  const double base = live.follows_battery ? call.vehicle.battery_voltage : live.value;
  const double seconds = std::chrono::duration<double>(call.now - call.vehicle.epoch).count();
  return encode(live.encoding, drifting(base, live.drift, seconds, did));
}

std::optional<Bytes> Ecu::read_data(const Call& call) {
  const auto& req = call.request;
  // Each DID takes two bytes after the service byte, as in 22 DE 0A.
  if (req.size() < 3 || req.size() % 2 == 0) return negative(call, kIncorrectLength);
  Bytes answer{0x62};
  for (std::size_t i = 1; i + 1 < req.size(); i += 2) {
    const auto did = word(req[i], req[i + 1]);
    const auto value = did_value(did, call);
    // One unknown DID refuses the whole request, so no partial answer is ever sent.
    if (!value) return negative(call, kRequestOutOfRange);
    answer.push_back(req[i]);
    answer.push_back(req[i + 1]);
    append(answer, *value);
  }
  return answer;
}

std::optional<Bytes> Ecu::write_data(const Call& call) {
  const auto& req = call.request;
  // Writes need the extended session, which handle has just refreshed or expired.
  if (!extended_) return negative(call, kNotSupportedInActiveSession);
  if (req.size() < 4) return negative(call, kIncorrectLength);
  const auto did = word(req[1], req[2]);
  const auto block = profile_.as_built.find(did);
  if (block == profile_.as_built.end()) return negative(call, kRequestOutOfRange);  // unknown or read-only
  // The data must match the block's current length exactly.
  if (req.size() - 3 != block->second.size()) return negative(call, kIncorrectLength);
  // An armed rejection is checked only after every other check, so it shows up only on an
  // otherwise valid write.
  if (const auto r = rejected_writes_.find(static_cast<std::uint8_t>(did & 0xFF));
      r != rejected_writes_.end()) {
    return negative(call, r->second);
  }
  // The stored block is replaced, but a misread override for it still wins on later reads.
  block->second.assign(req.begin() + 3, req.end());
  return Bytes{0x6E, req[1], req[2]};
}

std::optional<Bytes> Ecu::tester_present(const Call& call) {
  const auto& req = call.request;
  if (req.size() != 2) return negative(call, kIncorrectLength);
  // 3E 80 gets no answer, yet handle has already kept the session alive.
  if (req[1] == kSuppressPositiveResponse) return std::nullopt;
  if (req[1] != 0x00) return negative(call, kSubFunctionNotSupported);
  return Bytes{0x7E, 0x00};
}

}  // namespace kestrune::sim
