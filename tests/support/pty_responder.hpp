#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::test {

// A scripted device on a pseudo-terminal: it reads command lines ending in CR and answers
// each with the steps its script gives. Tests open its slave path like a real adapter.
class PtyResponder {
 public:
  struct Step {
    std::string bytes;
    std::chrono::milliseconds delay_before{0};
  };
  // The script sees a request without the answer count an adapter may put after it
  // ("22DE011" reaches it as "22DE01"); events and commands keep the line as it was sent.
  using Script = std::function<std::vector<Step>(const std::string& command)>;
  // Whether the device takes that count, as an ELM327 from v1.3 does, or answers "?" to it.
  enum class Counts { taken, refused };

  struct Event {
    enum class Kind { received, answered } kind;
    std::string command;
    std::chrono::steady_clock::time_point at;
  };

  explicit PtyResponder(Script script, Counts counts = Counts::taken);
  ~PtyResponder();
  PtyResponder(const PtyResponder&) = delete;
  PtyResponder& operator=(const PtyResponder&) = delete;

  const std::string& path() const { return path_; }
  std::vector<Event> events() const;
  std::vector<std::string> commands() const;
  // Closes the device side, as when the cable is pulled.
  void unplug();

  // Whether a line is a request followed by an answer count ("22DE011"), and the request
  // without it.
  static bool is_counted(const std::string& command);
  static std::string without_count(const std::string& command);

  // An answer of lines, each ended by CR, then the prompt, as an ELM327 with ATL0 sends it.
  static Step answer(const std::vector<std::string>& lines, std::chrono::milliseconds delay = {});

 private:
  void loop();
  void record(Event::Kind kind, const std::string& command);
  bool wait_or_stop(std::chrono::milliseconds delay);

  Script script_;
  Counts counts_;
  int master_ = -1;
  int slave_ = -1;
  int stop_ = -1;
  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable unplugged_;
  bool unplug_requested_ = false;
  std::vector<Event> events_;
  std::thread thread_;
};

}  // namespace kestrune::test
