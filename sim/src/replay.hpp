#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/src/elm327.hpp"

namespace kestrune::sim {

// An adapter and vehicle as a recorded session shows them: each command is answered with the
// answer recorded for it, after the time it took then (scaled by `speed`; 0 answers at once).
// The recording is the core's adapter trace, alone or inside a problem report: lines of the form
// "<time> <network> TX: <command>" and "<time> <network> RX: <answer line>"; any other line is
// skipped. A request is told apart by the header it went under (ATSH), so "22DE01" to the BCM and
// to the IPC are different requests. A request recorded several times is answered in the
// recorded order, then with its last answer again; one never recorded gets what an adapter says
// for it: "?" for an AT command, "NO DATA" for a request.
class Replay {
 public:
  static std::expected<Replay, std::string> parse(std::string_view recording);
  static std::expected<Replay, std::string> load(const std::filesystem::path& file);

  // The answer to one command line as the host sent it (without its carriage return).
  Reply answer(std::string_view line);

  void set_speed(double speed) { speed_ = speed; }
  // Requests (with their header) the recording holds, and how many answers each.
  std::size_t recorded_requests() const { return answers_.size(); }

 private:
  struct Recorded {
    std::vector<std::string> lines;
    std::chrono::milliseconds took{0};
  };
  struct Queue {
    std::deque<Recorded> pending;
    Recorded last;
  };

  // The command as recorded and as sent: upper case, without spaces, a trace's remark in
  // parentheses dropped.
  static std::string normalise(std::string_view command);
  // The key of a command under a header; AT commands are the adapter's own and take none.
  static std::string key(const std::string& header, const std::string& command);
  // The header an ATSH command sets, or nothing for any other command.
  static std::optional<std::string> header_of(const std::string& command);

  std::map<std::string, Queue> answers_;
  std::string header_;  // the header the host has set, as the replay goes
  double speed_ = 1.0;
};

}  // namespace kestrune::sim
