/*
 * Turns host bytes into ELM327 answers: feed collects bytes into carriage-return lines, command
 * echoes and normalises each line, then sends it to monitor, at_command or request. at_command
 * changes the shared settings_, which later requests, routes and protocol descriptions read. Every
 * reply is built as an optional echo chunk from start followed by the text and prompt from finish,
 * and each chunk's delay counts from the previous one.
 */
#include "sim/src/elm327.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <utility>

namespace kestrune::sim {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kResetDelay{500};
constexpr milliseconds kWarmStartDelay{20};

// Indexed by protocol minus one for protocols 1 to 10; the empty entry for B is never read,
// because protocol_name builds the user protocol's name from the ATPB settings.
constexpr std::array<std::string_view, 11> kProtocolNames{
    "SAE J1850 PWM",
    "SAE J1850 VPW",
    "ISO 9141-2",
    "ISO 14230-4 (KWP 5BAUD)",
    "ISO 14230-4 (KWP FAST)",
    "ISO 15765-4 (CAN 11/500)",
    "ISO 15765-4 (CAN 29/500)",
    "ISO 15765-4 (CAN 11/250)",
    "ISO 15765-4 (CAN 29/250)",
    "SAE J1939 (CAN 29/250)",
    "",  // B: from the ATPB settings
};

// The cast to unsigned char keeps std::isxdigit defined for bytes above 0x7F.
bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// Only upper-case letters are needed because command upper-cases the line first; 'C' gives 12, and
// anything else gives -1, which the SP/TP parser rejects.
int protocol_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == 'A' || c == 'B' || c == 'C') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Reply::text() const {
  std::string out;
  for (const auto& c : chunks) out += c.bytes;
  return out;
}

milliseconds Reply::duration() const {
  milliseconds total{0};
  for (const auto& c : chunks) total += c.delay;
  return total;
}

// Keeps the carriage return as the line terminator and printable ASCII; line feeds, NULs, other
// control bytes, DEL and high bytes are dropped.
void LineBuffer::append(std::string_view bytes) {
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r' || (u >= 0x20 && u < 0x7F)) pending_ += c;
  }
}

// A line without its carriage return stays pending until a later append completes it.
std::optional<std::string> LineBuffer::next() {
  const auto cr = pending_.find('\r');
  if (cr == std::string::npos) return std::nullopt;
  auto line = pending_.substr(0, cr);
  pending_.erase(0, cr + 1);
  return line;
}

Elm327::Elm327(Vehicle& vehicle, AdapterOptions options) : vehicle_(vehicle), options_(options) {}

// Several lines in one call give several replies, in arrival order; an unfinished tail waits for
// the next call.
std::vector<Reply> Elm327::feed(std::string_view bytes, TimePoint now) {
  input_.append(bytes);
  std::vector<Reply> replies;
  while (auto line = input_.next()) replies.push_back(command(*line, now));
  return replies;
}

// echo_ was set by command before the command ran, so the echo reflects the setting as the line
// arrived.
Reply Elm327::start() const {
  Reply r;
  if (!echo_.empty()) r.chunks.push_back({milliseconds{0}, echo_});
  return r;
}

// Non-empty text gets its own line end, then a blank line end and the prompt: "OK" with line feeds
// off gives "OK\r\r>", and empty text gives "\r>".
Reply& Elm327::finish(Reply& reply, std::string_view text, milliseconds delay) const {
  std::string bytes;
  if (!text.empty()) bytes = std::string(text) + eol();
  reply.chunks.push_back({delay, bytes + eol() + ">"});
  return reply;
}

Reply Elm327::answer(std::string_view text, milliseconds delay) const {
  auto r = start();
  return std::move(finish(r, text, delay));
}

Reply Elm327::stopped(bool searching) {
  // Stopped during the search, no protocol counts as found, so the next request searches again.
  if (searching) settings_.active = 0;
  Reply r;
  r.chunks.push_back({milliseconds{0}, eol() + eol() + "STOPPED" + eol() + eol() + ">"});
  return r;
}

// start runs before the settings reset, so the ATZ line is still echoed; the defaults turn echo
// back on for later lines.
Reply Elm327::reset_banner(milliseconds delay) {
  auto r = start();
  settings_ = Settings{};
  last_command_.clear();
  r.chunks.push_back({delay, eol() + eol() + std::string(kVersion) + eol() + eol() + ">"});
  return r;
}

// No echo, and the unfinished input line is thrown away along with the settings.
Reply Elm327::brownout() {
  settings_ = Settings{};
  echo_.clear();
  last_command_.clear();
  input_.clear();
  Reply r;
  return std::move(finish(r, "LV RESET"));
}

Reply Elm327::command(std::string_view line, TimePoint now) {
  // Frames sent while the adapter was not listening went by unheard.
  vehicle_.lose_before(now);
  // The adapter echoes characters as they arrive, before the command acts (so "ATE0" is echoed).
  echo_ = settings_.echo ? std::string(line) + eol() : std::string();
  // Spaces are dropped and letters upper-cased, so "at sp 6" becomes "ATSP6".
  std::string cmd;
  for (char c : line) {
    if (c != ' ') cmd += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (cmd.empty()) {
    // A bare carriage return repeats the last command.
    if (last_command_.empty()) return answer("");
    cmd = last_command_;
  } else {
    last_command_ = cmd;
  }
  // Checked before the AT prefix so monitoring does not reach at_command.
  if (cmd == "ATMA") return monitor(now);
  if (cmd.starts_with("AT") || cmd.starts_with("ST")) return at_command(cmd);
  return request(cmd, now);
}

Reply Elm327::at_command(const std::string& cmd) {
  if (cmd.starts_with("ST")) {
    // STN extensions exist only on STN-based adapters.
    if (options_.stn && cmd == "STI") return answer("STN1110 v4.6.1");
    if (options_.stn && cmd == "STDI") return answer("OBDLink SX r4.2");
    return answer("?");
  }
  // c is the command after "AT"; exact matches come first, so "ATD" restores defaults while "ATD1"
  // reaches the DLC switch below.
  const std::string_view c = std::string_view(cmd).substr(2);
  auto& s = settings_;
  const auto ok = [&] { return answer("OK"); };
  const auto unknown = [&] { return answer("?"); };

  if (c == "Z") return reset_banner(kResetDelay);
  if (c == "WS") return reset_banner(kWarmStartDelay);
  if (c == "D") {
    auto r = start();
    s = Settings{};
    return std::move(finish(r, "OK"));
  }
  if (c == "I") return answer(kVersion);
  if (c == "@1") return answer("OBDII to RS232 Interpreter");
  if (c == "RV") {
    // Rounds to tenths and keeps one decimal: 12.46 V gives 12.5, to_string gives "12.500000", and
    // the answer is "12.5V".
    const double volts = std::round(vehicle_.battery_voltage() * 10) / 10;
    std::string text = std::to_string(volts);
    return answer(text.substr(0, text.find('.') + 2) + "V");
  }
  if (c == "IGN") return answer("ON");
  if (c == "CS") return answer("T:00 R:00");
  if (c == "DP") return answer(describe_protocol());
  if (c == "DPN") return answer(describe_protocol_number());
  if (c == "AR") {
    s.receive_filter.clear();  // back to automatic receive filtering
    return ok();
  }
  if (c == "PC") {
    if (s.automatic) s.active = 0;
    return ok();
  }

  // On/off switches.
  struct Switch {
    std::string_view name;
    bool Settings::*field;
  };
  static constexpr std::array<Switch, 8> kSwitches{{
      {"E", &Settings::echo},
      {"L", &Settings::linefeeds},
      {"S", &Settings::spaces},
      {"H", &Settings::headers},
      {"D", &Settings::show_dlc},
      {"CAF", &Settings::auto_format},
      {"CFC", &Settings::flow_control},
      {"R", &Settings::responses},
  }};
  for (const auto& sw : kSwitches) {
    // Only the name plus a single 0 or 1 matches, so "H1" turns headers on and "H2" falls through
    // to "?".
    if (c.size() == sw.name.size() + 1 && c.starts_with(sw.name) && (c.back() == '0' || c.back() == '1')) {
      s.*sw.field = c.back() == '1';
      return ok();
    }
  }
  // Accepted settings that change nothing this simulator models.
  for (std::string_view accepted :
       {"M0", "M1", "V0", "V1", "AL", "NL", "CSM0", "CSM1", "FCSM0", "FCSM1", "FCSM2"}) {
    if (c == accepted) return ok();
  }
  // FCSH takes 3 or 6 hex digits, FCSD an even count of 2 to 16, CV exactly 4; all are
  // acknowledged without being stored.
  if ((c.starts_with("FCSH") && (c.size() == 7 || c.size() == 10) && all_hex(c.substr(4))) ||
      (c.starts_with("FCSD") && c.size() > 4 && c.size() <= 20 && c.size() % 2 == 0 &&
       all_hex(c.substr(4))) ||
      (c.starts_with("CV") && c.size() == 6 && all_hex(c.substr(2)))) {
    return ok();
  }

  if (c.starts_with("AT") && c.size() == 3 && c[2] >= '0' && c[2] <= '2') {
    s.adaptive = c[2] - '0';
    return ok();
  }
  // Zero restores the default 0x32 instead of a zero wait.
  if (c.starts_with("ST") && c.size() == 4 && all_hex(c.substr(2))) {
    const auto v = static_cast<std::uint8_t>(*parse_hex_number(c.substr(2)));
    s.timeout = v == 0 ? Settings{}.timeout : v;
    return ok();
  }
  // "SP6" fixes protocol 6; "SPA6" searches starting with 6; "SPA0" is rejected, and "SP0" also
  // means automatic. Clones refuse B and C.
  if ((c.starts_with("SP") || c.starts_with("TP")) && (c.size() == 3 || c.size() == 4)) {
    const bool automatic = c.size() == 4;
    const int p = protocol_digit(c.back());
    if (p < 0 || (automatic && (c[2] != 'A' || p == 0))) return unknown();
    if (options_.clone && p >= 11) return unknown();
    s.protocol = p;
    s.automatic = automatic || p == 0;
    s.active = s.automatic ? 0 : p;
    protocol_fresh_ = true;
    return ok();
  }
  if (c.starts_with("SH") && (c.size() == 5 || c.size() == 8) && all_hex(c.substr(2))) {
    s.header = *parse_hex_number(c.substr(2));
    return ok();
  }
  if (c.starts_with("CRA")) {
    const auto pattern = c.substr(3);
    const bool valid =
        pattern.empty() || ((pattern.size() == 3 || pattern.size() == 8) &&
                            pattern.find_first_not_of("0123456789ABCDEFX") == std::string_view::npos);
    if (!valid) return unknown();
    s.receive_filter = std::string(pattern);
    return ok();
  }
  // The first byte is the option byte and the second the divisor, which must be 1 to 0x40.
  if (c.starts_with("PB") && c.size() == 6 && all_hex(c.substr(2))) {
    if (options_.clone) return unknown();
    const auto v = *parse_hex_number(c.substr(2));
    if ((v & 0xFF) == 0 || (v & 0xFF) > 0x40) return unknown();
    s.pb_options = static_cast<std::uint8_t>(v >> 8);
    s.pb_divisor = static_cast<std::uint8_t>(v & 0xFF);
    return ok();
  }
  return unknown();
}

std::string Elm327::protocol_name(int protocol) const {
  if (protocol >= 1 && protocol <= 10)
    return std::string(kProtocolNames[static_cast<std::size_t>(protocol - 1)]);
  if (protocol == 12) return "USER2 (CAN 11/50)";
  if (protocol != 11) return "AUTO";
  const auto& s = settings_;
  const bool eleven_bit = (s.pb_options & 0x80) != 0;
  // Defaults 0xE0 and 0x0A: bit 0x80 set gives 11-bit ids, 500/10 = 50, bit 0x10 clear, so "USER1
  // (CAN 11/50)".
  double kbps = 500.0 / s.pb_divisor;
  if ((s.pb_options & 0x10) != 0) kbps *= 8.0 / 7.0;
  return std::string("USER1 (CAN ") + (eleven_bit ? "11/" : "29/") + std::to_string(std::lround(kbps)) + ")";
}

std::string Elm327::describe_protocol() const {
  const auto& s = settings_;
  if (!s.automatic) return protocol_name(s.protocol);
  // An automatic setting names the protocol found, else the preferred one still being tried.
  if (s.active != 0) return "AUTO, " + protocol_name(s.active);
  if (s.protocol != 0) return "AUTO, " + protocol_name(s.protocol);
  return "AUTO";
}

std::string Elm327::describe_protocol_number() const {
  const auto& s = settings_;
  // While searching with a found protocol it reports that one, e.g. "A6"; p stays within 0 to 12
  // because SP/TP accept nothing else.
  const int p = s.automatic && s.active != 0 ? s.active : s.protocol;
  const std::string digit(1, "0123456789ABC"[p]);
  return s.automatic ? "A" + digit : digit;
}

milliseconds Elm327::timeout() const {
  // Units of 4.096 ms: the default 0x32 gives 50 × 4.096 = 204.8, rounded to 205 ms.
  return milliseconds{std::lround(settings_.timeout * 4.096)};
}

// After the last answer the adapter keeps listening for more; adaptive timing shortens the wait
// towards the modules' observed answer time.
milliseconds Elm327::final_wait() const {
  // With the default 5 ms latency: AT0 waits 205 ms, AT1 min(205, 35) = 35 ms, AT2 min(205, 15) =
  // 15 ms.
  const auto latency = options_.latency;
  switch (settings_.adaptive) {
    case 0:
      return timeout();
    case 1:
      return std::min(timeout(), 2 * latency + milliseconds{25});
    default:
      return std::min(timeout(), latency + milliseconds{10});
  }
}

}  // namespace kestrune::sim
