/*
 * Turns one line from the simulator's control socket into calls on a Vehicle and an
 * AdapterControls. run_control splits the line at white space and hands the words to dispatch.
 * dispatch matches the command name and argument count, checks each argument with a small parser
 * that returns a message on failure, and then calls the vehicle or the adapter. Every failure
 * comes back as "ERROR " plus that message. perform maps a fault armed to follow a write onto the
 * same calls the unplug, brownout, mute, garbage and silence commands make; dispatch itself routes
 * unplug and brownout through it.
 */
#include "sim/src/control.hpp"

#include <charconv>
#include <expected>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace kestrune::sim {

namespace {

using Result = std::expected<std::string, std::string>;

std::expected<std::uint16_t, std::string> parse_address(std::string_view text) {
  const auto v = parse_hex_number(text);
  // The length is checked after parsing, because parse_hex_number alone would take up to eight
  // digits. "7E0" gives 0x7E0, while "07E0" is refused.
  if (text.size() != 3 || !v) return std::unexpected("bad module address \"" + std::string(text) + "\"");
  return static_cast<std::uint16_t>(*v);
}

// "DE0A" or a block number in decimal ("10").
std::expected<std::uint8_t, std::string> parse_block(std::string_view text) {
  // Upper-casing first lets "de0a" read as block 10. "DE00" and a "DE" form with bad hex fall
  // through to the decimal parse, which then fails on the letters.
  const auto t = upper(text);
  if (t.size() == 4 && t.starts_with("DE")) {
    if (const auto v = parse_hex_number(std::string_view(t).substr(2)); v && *v > 0)
      return static_cast<std::uint8_t>(*v);
  }
  int n = 0;
  // The whole text must be a decimal number from 1 to 255; "10" and "DE0A" name the same block.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec == std::errc{} && end == t.data() + t.size() && n >= 1 && n <= 255)
    return static_cast<std::uint8_t>(n);
  return std::unexpected("bad block \"" + std::string(text) + "\" (a number 1-255 or DE01-DEFF)");
}

std::expected<std::uint8_t, std::string> parse_code(std::string_view text) {
  // An optional 0x prefix is dropped, then exactly two hex digits must remain and be non-zero;
  // "0x31" gives 0x31.
  auto t = upper(text);
  if (t.starts_with("0X")) t.erase(0, 2);
  const auto v = parse_hex_number(t);
  if (t.size() != 2 || !v || *v == 0)
    return std::unexpected("bad negative response code \"" + std::string(text) + "\"");
  return static_cast<std::uint8_t>(*v);
}

std::expected<AfterWriteFault, std::string> parse_fault(std::string_view text) {
  // Fault names match exactly and are case-sensitive.
  if (text == "unplug") return AfterWriteFault::unplug;
  if (text == "brownout") return AfterWriteFault::brownout;
  if (text == "mute") return AfterWriteFault::mute;
  if (text == "garbage") return AfterWriteFault::garbage;
  if (text == "silence") return AfterWriteFault::silence;
  return std::unexpected("bad fault \"" + std::string(text) +
                         "\" (unplug, brownout, mute, garbage or silence)");
}

// A service byte in hex ("2E").
std::expected<std::uint8_t, std::string> parse_service(std::string_view text) {
  const auto v = parse_hex_number(text);
  if (text.size() != 2 || !v)
    return std::unexpected("bad service \"" + std::string(text) + "\" (a byte in hex, e.g. 2E)");
  return static_cast<std::uint8_t>(*v);
}

// Milliseconds from 0 to 60000.
std::optional<std::chrono::milliseconds> parse_delay(std::string_view text) {
  unsigned ms = 0;
  // Parsing into an unsigned type refuses a leading sign. Trailing characters and values above
  // 60000 are refused too.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc{} || end != text.data() + text.size() || ms > 60000) return std::nullopt;
  return std::chrono::milliseconds{ms};
}

// The block bytes a misread answers, possibly spread over several words ("2A 0A 8B BF").
std::expected<Bytes, std::string> parse_block_bytes(std::string_view text) {
  constexpr std::size_t kMaxBytes = 62;
  // The loose parse lets the bytes arrive spread over several words, which the caller has already
  // joined.
  const auto bytes = parse_hex_loose(text);
  if (!bytes || bytes->empty() || bytes->size() > kMaxBytes)
    return std::unexpected("bad block bytes \"" + std::string(text) + "\" (1 to 62 bytes in hex)");
  return *bytes;
}

// Turns a void result into "OK", or passes its error message through.
Result ok(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return "OK";
}

// w is never empty, because run_control returns before dispatch on a blank line. A command that
// takes no arguments but is given some falls through to "unknown command"; "plug now" is one
// example.
Result dispatch(const std::vector<std::string>& w, Vehicle& vehicle, AdapterControls& adapter) {
  const auto& name = w[0];
  const auto argc = w.size() - 1;
  const auto usage = [](std::string_view u) { return std::unexpected("usage: " + std::string(u)); };

  if (name == "unplug" && argc == 0) {
    perform({AfterWriteFault::unplug}, vehicle, adapter);
    return "OK";
  }
  if (name == "plug" && argc == 0) return ok(adapter.plug());
  if ((name == "mute" || name == "unmute") && argc == 0) {
    adapter.set_muted(name == "mute");
    return "OK";
  }
  if (name == "garbage" && argc == 0) {
    adapter.garble_next_answer();
    return "OK";
  }
  if (name == "brownout" && argc == 0) {
    perform({AfterWriteFault::brownout}, vehicle, adapter);
    return "OK";
  }
  // Both delay commands share one parser and the same 0 to 60000 ms range.
  if (name == "search-delay" || name == "first-request-delay") {
    if (argc != 1) return usage(name + " MS");
    const auto delay = parse_delay(w[1]);
    if (!delay) return usage(name + " MS (0 to 60000)");
    if (name == "search-delay") {
      adapter.set_search_delay(*delay);
    } else {
      adapter.set_first_request_delay(*delay);
    }
    return "OK";
  }
  if (name == "voltage") {
    if (argc != 1) return usage("voltage V");
    double v = 0;
    const auto& t = w[1];
    // from_chars must take the whole word; the value is then checked against 0 to 30 volts.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || v < 0 || v > 30)
      return usage("voltage V (0 to 30)");
    vehicle.set_battery_voltage(v);
    return "OK";
  }
  if (name == "silence" || name == "unsilence") {
    if (argc != 1) return usage(name + " ADDR");
    const auto a = parse_address(w[1]);
    if (!a) return std::unexpected(a.error());
    return ok(vehicle.set_silenced(*a, name == "silence"));
  }
  if (name == "reject-write" || name == "accept-write") {
    const bool reject = name == "reject-write";
    // reject-write needs one more argument than accept-write. accept-write passes code 0, which
    // parse_code never yields for reject-write.
    if (argc != (reject ? 3u : 2u))
      return usage(reject ? "reject-write ADDR BLOCK CODE" : "accept-write ADDR BLOCK");
    const auto a = parse_address(w[1]);
    if (!a) return std::unexpected(a.error());
    const auto b = parse_block(w[2]);
    if (!b) return std::unexpected(b.error());
    std::uint8_t code = 0;
    if (reject) {
      const auto c = parse_code(w[3]);
      if (!c) return std::unexpected(c.error());
      code = *c;
    }
    return ok(vehicle.reject_write(*a, *b, code));
  }
  if (name == "after-write") {
    if (argc != 3) return usage("after-write ADDR BLOCK unplug|brownout|mute|garbage|silence");
    const auto a = parse_address(w[1]);
    if (!a) return std::unexpected(a.error());
    const auto b = parse_block(w[2]);
    if (!b) return std::unexpected(b.error());
    const auto f = parse_fault(w[3]);
    if (!f) return std::unexpected(f.error());
    return ok(vehicle.arm_after_write(*a, *b, *f));
  }
  if (name == "misread") {
    if (argc < 2) return usage("misread ADDR BLOCK [HEX]");
    const auto a = parse_address(w[1]);
    if (!a) return std::unexpected(a.error());
    const auto b = parse_block(w[2]);
    if (!b) return std::unexpected(b.error());
    std::optional<Bytes> bytes;
    if (argc > 2) {
      std::string hex;
      // Every word after the block is concatenated, so "2A 0A 8B BF" and "2A0A8BBF" are the same.
      // With no hex given, bytes stays empty and set_misread receives nothing.
      for (auto i = w.begin() + 3; i != w.end(); ++i) hex += *i;
      const auto parsed = parse_block_bytes(hex);
      if (!parsed) return std::unexpected(parsed.error());
      bytes = *parsed;
    }
    return ok(vehicle.set_misread(*a, *b, std::move(bytes)));
  }
  if (name == "pending") {
    const auto pending_usage = [&] { return usage("pending ADDR DELAY_MS SID [SID...] | pending ADDR off"); };
    if (argc < 2) return pending_usage();
    const auto a = parse_address(w[1]);
    if (!a) return std::unexpected(a.error());
    // argc is at least 2 here, so w[2] exists. "off" must be the last word, and otherwise a delay
    // must be followed by at least one service byte.
    if (w[2] == "off") {
      if (argc != 2) return pending_usage();
      return ok(vehicle.set_response_pending(*a, std::nullopt));
    }
    if (argc < 3) return pending_usage();
    const auto delay = parse_delay(w[2]);
    if (!delay) return usage("pending ADDR DELAY_MS SID [SID...] (DELAY_MS 0 to 60000)");
    ResponsePending pending{{}, *delay};
    // A single bad service byte aborts the command before anything is set.
    for (auto i = w.begin() + 3; i != w.end(); ++i) {
      const auto service = parse_service(*i);
      if (!service) return std::unexpected(service.error());
      pending.services.insert(*service);
    }
    return ok(vehicle.set_response_pending(*a, std::move(pending)));
  }
  if (name == "dtc") {
    if (argc < 1) return usage("dtc ADDR [CODE...]");
    const auto a = parse_address(w[1]);
    if (!a) return std::unexpected(a.error());
    // Codes are handed on as typed, after the address; "dtc ADDR" with no codes is accepted.
    return ok(vehicle.set_stored_codes(*a, std::vector<std::string>(w.begin() + 2, w.end())));
  }
  // The two queries answer with JSON instead of "OK".
  if (name == "state" && argc == 0) return profile_to_json(vehicle.profile()).dump();
  if (name == "log" && argc == 0) {
    auto log = nlohmann::json::array();
    for (const auto& e : vehicle.log())
      log.push_back({{"header", e.header}, {"request", e.request}, {"bus", bus_name(e.bus)}});
    return log.dump();
  }
  return std::unexpected("unknown command \"" + name + "\"");
}

}  // namespace

void perform(const DueFault& due, Vehicle& vehicle, AdapterControls& adapter) {
  switch (due.fault) {
    case AfterWriteFault::unplug:
      adapter.unplug();
      break;
    case AfterWriteFault::brownout:
      // Sessions are reset before the adapter's brownout, so the modules are back in the default
      // session when the adapter comes up again.
      vehicle.reset_sessions();  // the modules lose power with the adapter
      adapter.brownout();
      break;
    case AfterWriteFault::mute:
      adapter.set_muted(true);
      break;
    case AfterWriteFault::garbage:
      adapter.garble_next_answer();
      break;
    case AfterWriteFault::silence:
      (void)vehicle.set_silenced(due.address, true);
      break;
  }
}

std::string run_control(std::string_view line, Vehicle& vehicle, AdapterControls& adapter) {
  // Splitting with >> collapses runs of white space, so a line holding only spaces also gives
  // "ERROR empty command".
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return "ERROR empty command";
  const auto result = dispatch(words, vehicle, adapter);
  return result ? *result : "ERROR " + result.error();
}

}  // namespace kestrune::sim
