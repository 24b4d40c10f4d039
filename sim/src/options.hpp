#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::sim {

struct Options {
  std::optional<std::filesystem::path> profile;
  unsigned baud = 38400;
  std::optional<std::filesystem::path> link;
  std::optional<std::uint16_t> tcp_port;
  bool clone = false;
  bool stn = false;
  bool no_response_count = false;
  bool count_frames = false;           // the response count digit counts frames, not answers
  std::set<std::uint8_t> no_count_on;  // services after which the response count is refused
  std::chrono::milliseconds search_delay{0};
  std::chrono::milliseconds first_request_delay{0};
  bool wire = false;
  std::chrono::milliseconds latency{5};
  std::chrono::milliseconds link_delay{0};  // every answer of the adapter reaches the host this much later
  std::optional<std::filesystem::path> control;
  std::optional<std::filesystem::path> save;
  std::optional<std::filesystem::path> replay;  // a recorded session answers in place of the vehicle
  unsigned replay_speed_percent = 100;          // the recorded timing, scaled (0: at once)
  bool help = false;
};

// Arguments after the program name.
std::expected<Options, std::string> parse_options(std::span<const std::string_view> args);
std::string_view usage();
// The termios speed constant of a standard baud rate.
std::optional<speed_t> termios_speed(unsigned baud);

}  // namespace kestrune::sim
