/*
 * Turns the command-line arguments into an Options value, and provides the usage text and the
 * baud-to-termios lookup. parse_options walks the arguments once, taking the following argument as
 * the value of an option that needs one. It returns the first error it meets as a message, which
 * main prints with the usage. Numeric values must be whole decimal numbers within each option's
 * range, and a baud rate must appear in the same table termios_speed searches. A repeated option
 * keeps its last value.
 */
#include "sim/src/options.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "sim/src/bytes.hpp"

namespace kestrune::sim {

namespace {

// Only these rates pass --baud; each maps to its termios constant.
constexpr std::array<std::pair<unsigned, speed_t>, 14> kSpeeds{{
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
}};

// Succeeds only if the whole text is a number of type T. "12x", an empty string, a minus sign for
// an unsigned type, or a value too large for T all give nullopt.
template <typename T>
std::optional<T> number(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// A linear search over the table; a rate not listed, such as 14400, gives nullopt.
std::optional<speed_t> termios_speed(unsigned baud) {
  for (const auto& [b, s] : kSpeeds) {
    if (b == baud) return s;
  }
  return std::nullopt;
}

// A single literal, printed by main both for --help and after a parse error.
std::string_view usage() {
  return "usage: kestrune-sim [--profile FILE] [--baud N] [--link PATH] [--tcp PORT] [--clone] [--stn]\n"
         "                    [--no-response-count] [--no-count-on SERVICES] [--count-frames]\n"
         "                    [--search-delay MS]\n"
         "                    [--first-request-delay MS] [--wire] [--latency MS] [--link-delay MS]\n"
         "                    [--control PATH] [--save FILE] [--replay FILE [--replay-speed PERCENT]]\n"
         "\n"
         "A virtual ELM327 v1.5 adapter in front of a Ford vehicle, on a pseudo-terminal.\n"
         "  --profile FILE  vehicle profile (JSON); default: the built-in 2023 F-150 PowerBoost;\n"
         "                  sim/profiles also has busy_truck.json and hs_only_truck.json (no MS-CAN).\n"
         "                  A module with \"responsePending\": {\"services\": [\"2E\", \"22\"], \"delayMs\": "
         "300}\n"
         "                  answers requests of those services with 7F <service> 78 at once and its\n"
         "                  real answer delayMs later, repeating the 78 every 2000 ms meanwhile\n"
         "  --baud N        answer only while the port is set to N baud (default 38400)\n"
         "  --link PATH     also make PATH a symbolic link to the pseudo-terminal\n"
         "  --tcp PORT      also listen on 127.0.0.1:PORT, like a WiFi adapter\n"
         "  --clone         a clone adapter without user protocol B\n"
         "  --stn           an STN-style adapter that segments requests longer than seven bytes\n"
         "  --no-response-count  an adapter that answers ? to a request followed by the number of\n"
         "                  answers to wait for (older firmware)\n"
         "  --no-count-on SERVICES  an adapter that answers ? to the count after requests of these\n"
         "                  services only (hex, comma separated, e.g. 22,2E)\n"
         "  --count-frames  an adapter that reads the response count as CAN frames, not answers: a\n"
         "                  longer answer is cut after that many frames\n"
         "  --search-delay MS  the automatic protocol search (after ATSP0, ATZ) takes MS longer\n"
         "  --first-request-delay MS  the first request after any ATSP/ATTP answers after MS\n"
         "  --wire          answers take the time their bytes need at the line speed\n"
         "  --latency MS    module answer delay (default 5)\n"
         "  --link-delay MS every answer of the adapter, AT commands included, reaches the host MS\n"
         "                  later, as over a slow Bluetooth or WiFi serial link\n"
         "  --control PATH  Unix socket for run-time faults: unplug, plug (after unplug: a new pty behind\n"
         "                  the same --link, the TCP port again, the vehicle as it was), voltage V,\n"
         "                  silence ADDR, unsilence ADDR, mute, unmute, garbage,\n"
         "                  reject-write ADDR BLOCK CODE, accept-write ADDR BLOCK, dtc ADDR CODE...,\n"
         "                  brownout, state, log,\n"
         "                  after-write ADDR BLOCK unplug|brownout|mute|garbage|silence (once the\n"
         "                  answer to the next write of the block is sent; silence: that module;\n"
         "                  garbage: noise instead of that answer),\n"
         "                  misread ADDR BLOCK [HEX] (reads of the\n"
         "                  block answer HEX; without HEX, the stored bytes again),\n"
         "                  pending ADDR DELAY_MS SID [SID...] (the module answers those services\n"
         "                  with response pending first, as responsePending does), pending ADDR off,\n"
         "                  search-delay MS, first-request-delay MS\n"
         "  --save FILE     write the vehicle profile, with module writes applied, on exit\n"
         "  --replay FILE   answer as a recorded session did: FILE is an adapter trace or a problem\n"
         "                  report; each command gets the answer recorded for it under the same\n"
         "                  header (in order, then the last one again), else ? or NO DATA\n"
         "  --replay-speed PERCENT  the recorded answer times, scaled (default 100; 0: at once)\n";
}

std::expected<Options, std::string> parse_options(std::span<const std::string_view> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto arg = args[i];
    // Consumes the next argument by advancing i, so the loop does not read it as an option. An
    // option given as the last argument gets an error naming it, e.g. "--baud needs a value".
    const auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      return args[++i];
    };
    // --help only sets a flag and parsing continues, so an error in a later argument is reported
    // instead of the help.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--clone") {
      o.clone = true;
    } else if (arg == "--stn") {
      o.stn = true;
    } else if (arg == "--no-response-count") {
      o.no_response_count = true;
    } else if (arg == "--count-frames") {
      o.count_frames = true;
    } else if (arg == "--wire") {
      o.wire = true;
    } else if (arg == "--replay") {
      const auto v = value();
      if (!v) return std::unexpected(v.error());
      o.replay = std::filesystem::path(*v);
    } else if (arg == "--replay-speed") {
      const auto v = value();
      if (!v) return std::unexpected(v.error());
      const auto n = number<unsigned>(*v);
      // 0 is allowed and, per the usage text, means answers come at once.
      if (!n || *n > 10000)
        return std::unexpected("--replay-speed: a percentage from 0 to 10000: " + std::string(*v));
      o.replay_speed_percent = *n;
    } else if (arg == "--profile" || arg == "--link" || arg == "--control" || arg == "--save") {
      const auto v = value();
      if (!v) return std::unexpected(v.error());
      // The ternary picks which optional member receives the path; a later occurrence of the same
      // option overwrites an earlier one.
      const std::filesystem::path p(*v);
      (arg == "--profile"   ? o.profile
       : arg == "--link"    ? o.link
       : arg == "--control" ? o.control
                            : o.save) = p;
    } else if (arg == "--baud") {
      const auto v = value();
      if (!v) return std::unexpected(v.error());
      const auto n = number<unsigned>(*v);
      // A rate outside kSpeeds, such as 14400, is refused with the text as given.
      if (!n || !termios_speed(*n))
        return std::unexpected("--baud: not a standard baud rate: " + std::string(*v));
      o.baud = *n;
    } else if (arg == "--tcp") {
      const auto v = value();
      if (!v) return std::unexpected(v.error());
      const auto n = number<unsigned>(*v);
      // Port 0 and anything above 65535 are refused, so the cast to 16 bits keeps the value.
      if (!n || *n == 0 || *n > 65535) return std::unexpected("--tcp: not a port number: " + std::string(*v));
      o.tcp_port = static_cast<std::uint16_t>(*n);
    } else if (arg == "--no-count-on") {
      const auto v = value();
      if (!v) return std::unexpected(v.error());
      // A repeated --no-count-on replaces the earlier set instead of adding to it.
      o.no_count_on.clear();
      std::string_view rest = *v;
      while (true) {
        // Each item runs up to the next comma, or to the end when find returns npos. "22,2E" gives
        // 22, then 2E.
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        const auto service = parse_hex_number(item);
        // Exactly two hex digits per service are accepted. "2", "022" and the empty item in "22,"
        // or "22,,2E" all fail.
        if (item.size() != 2 || !service)
          return std::unexpected("--no-count-on: service bytes in hex, comma separated: " + std::string(*v));
        o.no_count_on.insert(static_cast<std::uint8_t>(*service));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (arg == "--latency" || arg == "--search-delay" || arg == "--first-request-delay" ||
               arg == "--link-delay") {
      const auto v = value();
      if (!v) return std::unexpected(v.error());
      const auto n = number<unsigned>(*v);
      // All four delay options share the range of 0 to 60000 ms.
      if (!n || *n > 60000)
        return std::unexpected(std::string(arg) + ": milliseconds from 0 to 60000: " + std::string(*v));
      (arg == "--latency"        ? o.latency
       : arg == "--search-delay" ? o.search_delay
       : arg == "--link-delay"   ? o.link_delay
                                 : o.first_request_delay) = std::chrono::milliseconds{*n};
    } else {
      // Anything else ends parsing with an error, including a value with no option before it.
      return std::unexpected("unknown argument: " + std::string(arg));
    }
  }
  return o;
}

}  // namespace kestrune::sim
