/*
 * Converts between the JSON vehicle profile and VehicleProfile in both directions. parse_profile
 * drives parsing, sending each module through parse_module and its helpers, which check every
 * field and call fail on the first problem. That std::invalid_argument, like the exceptions
 * nlohmann::json throws for a missing key or a wrong type, is caught in parse_profile and returned
 * as a message. profile_to_json and module_to_json write the same layout back, and save_profile
 * puts it in place through a temporary file and a rename.
 */
#include "sim/src/profile.hpp"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "obd/module_table.hpp"

namespace kestrune::sim {

using nlohmann::json;

namespace {

// Reached only from helpers called inside parse_profile's try block, which turns the exception
// into the returned error.
[[noreturn]] void fail(const std::string& what) {
  throw std::invalid_argument(what);
}

// The text must have exactly `digits` hex digits, so "7E0" passes as an address but "07E0" and
// "7E" do not; `what` names the field in the message.
std::uint32_t parse_id(const std::string& text, std::size_t digits, const std::string& what) {
  const auto v = parse_hex_number(text);
  if (text.size() != digits || !v)
    fail(what + ": expected " + std::to_string(digits) + " hex digits, got \"" + text + "\"");
  return *v;
}

Bytes parse_bytes(const json& j, const std::string& what) {
  const auto b = parse_hex_loose(j.get<std::string>());
  if (!b) fail(what + ": not hex bytes");
  return *b;
}

// Exactly three bytes are accepted, kept in their order.
std::array<std::uint8_t, 3> parse_readiness(const json& j, const std::string& what) {
  const auto b = parse_bytes(j, what);
  if (b.size() != 3) fail(what + ": expected three bytes (B, C, D)");
  return {b[0], b[1], b[2]};
}

// Each code is uppercased before it is checked and is stored that way.
std::vector<std::string> parse_codes(const json& j, const std::string& what) {
  std::vector<std::string> codes;
  for (const auto& c : j) {
    auto code = upper(c.get<std::string>());
    if (!parse_dtc_entry(code)) fail(what + ": bad trouble code \"" + code + "\"");
    codes.push_back(std::move(code));
  }
  return codes;
}

// A value that follows the battery voltage keeps value at 0 and needs no "value" key. Otherwise
// "value" is required, and at() throws when it is missing. drift defaults to 0.
LiveValue parse_live(const json& j, Encoding encoding, const std::string& what) {
  LiveValue v{encoding, 0, j.value("drift", 0.0), false};
  if (j.contains("follows")) {
    if (j.at("follows") != "battery_voltage") fail(what + ": \"follows\" can only be \"battery_voltage\"");
    v.follows_battery = true;
  } else {
    v.value = j.at("value").get<double>();
  }
  return v;
}

// drift is written only when non-zero, matching the 0.0 default parse_live reads back.
json live_to_json(const LiveValue& v, bool with_encoding) {
  json j = json::object();
  if (with_encoding) j["encoding"] = encoding_name(v.encoding);
  if (v.follows_battery) {
    j["follows"] = "battery_voltage";
  } else {
    j["value"] = v.value;
  }
  if (v.drift != 0) j["drift"] = v.drift;
  return j;
}

// The first of "text", "hex" and "encoding" present decides the kind; "text" stores its characters
// themselves as bytes.
DidValue parse_did(const json& j, const std::string& what) {
  DidValue d;
  if (j.contains("text")) {
    d.kind = DidValue::Kind::text;
    const auto text = j.at("text").get<std::string>();
    d.bytes.assign(text.begin(), text.end());
  } else if (j.contains("hex")) {
    d.kind = DidValue::Kind::hex;
    d.bytes = parse_bytes(j.at("hex"), what);
  } else if (j.contains("encoding")) {
    const auto e = encoding_from_name(j.at("encoding").get<std::string>());
    if (!e) fail(what + ": unknown encoding");
    d.kind = DidValue::Kind::live;
    d.live = parse_live(j, *e, what);
  } else {
    fail(what + ": needs \"text\", \"hex\" or \"encoding\"");
  }
  return d;
}

json did_to_json(const DidValue& d) {
  switch (d.kind) {
    case DidValue::Kind::text:
      return {{"text", std::string(d.bytes.begin(), d.bytes.end())}};
    case DidValue::Kind::hex:
      return {{"hex", to_hex(d.bytes)}};
    case DidValue::Kind::live:
      // A live DID writes its encoding because parse_did recognizes the live kind by that key.
      // PIDs leave it out because parse_module takes their encoding from pid_encoding.
      return live_to_json(d.live, true);
  }
  return nullptr;
}

constexpr unsigned kMaxPendingDelayMs = 60000;

ResponsePending parse_response_pending(const json& j, const std::string& what) {
  ResponsePending r;
  for (const auto& s : j.at("services")) {
    // Services are uppercased and must be two hex digits, so "2e" reads as 2E.
    r.services.insert(static_cast<std::uint8_t>(parse_id(upper(s.get<std::string>()), 2, what + " service")));
  }
  if (r.services.empty()) fail(what + ": lists no service");
  const auto& delay = j.at("delayMs");
  // is_number_unsigned is false for negative numbers and for numbers with a fraction, so -1 and
  // 300.5 fail along with anything above 60000.
  if (!delay.is_number_unsigned() || delay.get<unsigned>() > kMaxPendingDelayMs)
    fail(what + ": delayMs is a whole number of milliseconds from 0 to 60000");
  r.delay = std::chrono::milliseconds{delay.get<unsigned>()};
  return r;
}

json response_pending_to_json(const ResponsePending& r) {
  json services = json::array();
  for (const auto s : r.services) services.push_back(hex_byte(s));
  return {{"services", services}, {"delayMs", r.delay.count()}};
}

ModuleProfile parse_module(const json& j) {
  ModuleProfile m;
  const auto address = j.at("address").get<std::string>();
  const std::string what = "module " + address;
  m.address = static_cast<std::uint16_t>(parse_id(address, 3, what + " address"));
  // 0x7F7 leaves eight ids above it up to 0x7FF, the largest 11-bit id.
  if (m.address > 0x7F7) fail(what + ": not an 11-bit request id with room for its answer id");
  // A module of the vehicle's module table takes its name and network from there; a profile may
  // add modules the table does not name, never contradict it.
  const auto* known = obd::find_module(address);
  m.name = j.value("name", known ? known->display_name() : "Module 0x" + upper(address));
  if (known && m.name != known->display_name())
    fail(what + ": the module table names it \"" + known->display_name() + "\", not \"" + m.name + "\"");
  if (!known && !j.contains("bus"))
    fail(what + ": bus is required for a module the module table does not name");
  // known is non-null whenever "bus" is absent, because the check above already failed for an
  // unknown module without it.
  const auto bus = j.contains("bus") ? j.at("bus").get<std::string>() : known->network;
  if (known && bus != known->network)
    fail(what + ": the module table puts it on " + known->network + ", not " + bus);
  if (bus == "HS-CAN") {
    m.bus = Bus::hs_can;
  } else if (bus == "MS-CAN") {
    m.bus = Bus::ms_can;
  } else {
    fail(what + ": bus must be \"HS-CAN\" or \"MS-CAN\"");
  }
  // obd and first_value_only read as false when their keys are absent.
  m.obd = j.value("obd", false);
  if (j.contains("padding")) {
    const auto padding = parse_bytes(j.at("padding"), what + " padding");
    if (padding.size() != 1) fail(what + ": padding is one byte");
    m.padding = padding[0];
  }
  m.first_value_only = j.value("first_value_only", false);
  const auto pids = j.value("pids", json::object());
  // A PID given as "hex" is stored as raw bytes in pid_bytes and needs no encoding; any other PID
  // is a live value and must have an encoding from pid_encoding.
  for (const auto& [pid, v] : pids.items()) {
    const auto p = static_cast<std::uint8_t>(parse_id(pid, 2, what + " PID"));
    if (v.contains("hex")) {
      m.pid_bytes[p] = parse_bytes(v.at("hex"), what + " PID " + pid);
      continue;
    }
    const auto e = pid_encoding(p);
    if (!e) fail(what + ": PID " + pid + " has no known encoding");
    m.pids[p] = parse_live(v, *e, what + " PID " + pid);
  }
  // When present, readiness needs both since_clear and this_cycle.
  if (j.contains("readiness")) {
    const auto& r = j.at("readiness");
    m.readiness_since_clear = parse_readiness(r.at("since_clear"), what + " readiness");
    m.readiness_this_cycle = parse_readiness(r.at("this_cycle"), what + " readiness");
  }
  if (j.contains("dtcs")) {
    const auto& d = j.at("dtcs");
    // A missing list reads as empty.
    m.dtcs.stored = parse_codes(d.value("stored", json::array()), what);
    m.dtcs.pending = parse_codes(d.value("pending", json::array()), what);
    m.dtcs.permanent = parse_codes(d.value("permanent", json::array()), what);
  }
  if (j.contains("freeze_frame")) {
    const auto& f = j.at("freeze_frame");
    FreezeFrame ff{upper(f.at("dtc").get<std::string>()), {}};
    if (!encode_dtc(ff.dtc)) fail(what + ": bad freeze frame trouble code");
    for (const auto& [pid, v] : f.at("values").items()) {
      const auto p = static_cast<std::uint8_t>(parse_id(pid, 2, what + " freeze frame PID"));
      if (!pid_encoding(p)) fail(what + ": freeze frame PID " + pid + " has no known encoding");
      ff.values[p] = v.get<double>();
    }
    m.freeze_frame = std::move(ff);
  }
  if (j.contains("obd_info")) {
    const auto& o = j.at("obd_info");
    m.obd_info =
        ObdInfo{o.value("calibration_ids", std::vector<std::string>{}), o.value("ecu_name", ""), {}, {}};
    for (const auto& cvn : o.value("cvns", json::array())) {
      m.obd_info->cvns.push_back(parse_bytes(cvn, what + " CVN"));
      if (m.obd_info->cvns.back().size() != 4) fail(what + ": a CVN is four bytes");
    }
    m.obd_info->tracking = o.value("performance_tracking", std::vector<std::uint16_t>{});
  }
  for (const auto& record : j.value("monitor_tests", json::array())) {
    m.monitor_tests.push_back(parse_bytes(record, what + " monitor test"));
    if (m.monitor_tests.back().size() != 9) fail(what + ": a monitor test is nine bytes");
  }
  const auto dids = j.value("dids", json::object());
  for (const auto& [did, v] : dids.items()) {
    const auto id = static_cast<std::uint16_t>(parse_id(upper(did), 4, what + " DID"));
    m.dids[id] = parse_did(v, what + " DID " + did);
  }
  const auto blocks = j.value("as_built", json::object());
  for (const auto& [did, v] : blocks.items()) {
    const auto id = static_cast<std::uint16_t>(parse_id(upper(did), 4, what + " As-Built block"));
    // The high byte must be DE and the low byte non-zero, so "DE00" and "DF01" are refused.
    if ((id >> 8) != 0xDE || id == 0xDE00) fail(what + ": As-Built blocks are DE01 to DEFF, got " + did);
    m.as_built[id] = parse_bytes(v, what + " block " + did);
  }
  if (j.contains("responsePending"))
    m.response_pending = parse_response_pending(j.at("responsePending"), what + " responsePending");
  return m;
}

json codes_json(const std::vector<std::string>& codes) {
  return codes;
}

json module_to_json(const ModuleProfile& m) {
  json j = json::object();
  // The three-digit address is the high byte without its first digit, followed by the low byte:
  // 0x7E0 gives "7" then "E0".
  j["address"] = hex_byte(static_cast<std::uint8_t>(m.address >> 8)).substr(1) +
                 hex_byte(static_cast<std::uint8_t>(m.address & 0xFF));
  j["name"] = m.name;
  j["bus"] = bus_name(m.bus);
  j["obd"] = m.obd;
  if (m.padding != 0) j["padding"] = hex_byte(m.padding);
  if (m.first_value_only) j["first_value_only"] = true;
  if (!m.pids.empty() || !m.pid_bytes.empty()) {
    json pids = json::object();
    for (const auto& [p, v] : m.pids) pids[hex_byte(p)] = live_to_json(v, false);
    for (const auto& [p, b] : m.pid_bytes) pids[hex_byte(p)] = {{"hex", to_hex(b)}};
    j["pids"] = pids;
  }
  if (!m.monitor_tests.empty()) {
    json tests = json::array();
    for (const auto& t : m.monitor_tests) tests.push_back(to_hex(t));
    j["monitor_tests"] = tests;
  }
  const auto rb = [](const std::array<std::uint8_t, 3>& a) { return to_hex(Bytes(a.begin(), a.end())); };
  // Readiness and the three trouble code lists are always written, even when empty or at their
  // defaults.
  j["readiness"] = {{"since_clear", rb(m.readiness_since_clear)}, {"this_cycle", rb(m.readiness_this_cycle)}};
  j["dtcs"] = {{"stored", codes_json(m.dtcs.stored)},
               {"pending", codes_json(m.dtcs.pending)},
               {"permanent", codes_json(m.dtcs.permanent)}};
  if (m.freeze_frame) {
    json values = json::object();
    for (const auto& [p, v] : m.freeze_frame->values) values[hex_byte(p)] = v;
    j["freeze_frame"] = {{"dtc", m.freeze_frame->dtc}, {"values", values}};
  }
  if (m.obd_info) {
    j["obd_info"] = {{"calibration_ids", m.obd_info->calibration_ids}, {"ecu_name", m.obd_info->ecu_name}};
    if (!m.obd_info->cvns.empty()) {
      json cvns = json::array();
      for (const auto& c : m.obd_info->cvns) cvns.push_back(to_hex(c));
      j["obd_info"]["cvns"] = cvns;
    }
    if (!m.obd_info->tracking.empty()) j["obd_info"]["performance_tracking"] = m.obd_info->tracking;
  }
  json dids = json::object();
  for (const auto& [id, d] : m.dids) {
    dids[hex_byte(static_cast<std::uint8_t>(id >> 8)) + hex_byte(static_cast<std::uint8_t>(id))] =
        did_to_json(d);
  }
  j["dids"] = dids;
  json blocks = json::object();
  for (const auto& [id, b] : m.as_built)
    blocks["DE" + hex_byte(static_cast<std::uint8_t>(id & 0xFF))] = to_hex(b);
  j["as_built"] = blocks;
  if (m.response_pending) j["responsePending"] = response_pending_to_json(*m.response_pending);
  return j;
}

}  // namespace

// Any bus other than hs_can is named MS-CAN.
std::string_view bus_name(Bus bus) {
  return bus == Bus::hs_can ? "HS-CAN" : "MS-CAN";
}

std::expected<VehicleProfile, std::string> parse_profile(std::string_view json_text) {
  try {
    const auto j = json::parse(json_text);
    VehicleProfile p;
    p.vin = j.at("vin").get<std::string>();
    if (p.vin.size() != 17) fail("vin: expected 17 characters");
    // A profile without battery_voltage gets 12.6.
    p.battery_voltage = j.value("battery_voltage", 12.6);
    for (const auto& m : j.at("modules")) {
      auto module = parse_module(m);
      // Each module is compared with all earlier ones, so a repeated address fails with its text
      // as written in the file.
      for (const auto& other : p.modules) {
        if (other.address == module.address)
          fail("module " + m.at("address").get<std::string>() + " listed twice");
      }
      p.modules.push_back(std::move(module));
    }
    return p;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid vehicle profile: ") + e.what());
  }
}

// Only a file that cannot be opened is reported here; the whole file is read, and every other
// error comes from parse_profile.
std::expected<VehicleProfile, std::string> load_profile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse_profile(text.str());
}

nlohmann::json profile_to_json(const VehicleProfile& profile) {
  json modules = json::array();
  for (const auto& m : profile.modules) modules.push_back(module_to_json(m));
  return {{"vin", profile.vin}, {"battery_voltage", profile.battery_voltage}, {"modules", modules}};
}

std::expected<void, std::string> save_profile(const VehicleProfile& profile,
                                              const std::filesystem::path& path) {
  // The temporary name is the path plus .tmp and the process id, e.g. truck.json.tmp4242, in the
  // same directory. The rename below can then replace the file in one step, so it is never left
  // half written.
  auto temp = path;
  temp += ".tmp" + std::to_string(::getpid());
  {
    // The stream closes at the end of this block, before the rename. A failed open also makes the
    // flush fail.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << profile_to_json(profile).dump(2) << '\n';
    if (!out.flush()) return std::unexpected("cannot write " + temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    // A failed rename removes the temporary file so it is not left behind.
    std::filesystem::remove(temp, ec);
    return std::unexpected("cannot write " + path.string());
  }
  return {};
}

VehicleProfile default_profile() {
  auto p = parse_profile(default_profile_json());
  if (!p) throw std::logic_error(p.error());  // the embedded profile is checked by the tests
  return std::move(*p);
}

}  // namespace kestrune::sim
