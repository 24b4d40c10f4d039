#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::sim::testing {

// A program a test starts with its standard output on a pipe (close-on-exec on the test's side).
struct SpawnedWithOutput {
  pid_t pid = -1;
  int stdout_fd = -1;
};
// Starts `args` (the program first) or throws std::runtime_error saying why it could not.
SpawnedWithOutput spawn_with_output(std::vector<std::string> args);

// Runs the built kestrune-sim for a test: a fresh temporary folder, a control socket in it, and the
// process reaped when the object goes. The constructor returns once the simulator printed its port
// (or throws std::runtime_error when it does not within the deadline).
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extra_args = {},
                      std::chrono::milliseconds deadline = std::chrono::seconds{10});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The pseudo-terminal to open as the adapter's serial port.
  const std::string& path() const { return path_; }
  // The temporary folder, for files a test passes to the simulator (--save, --link, --profile).
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // Sends one control command ("silence 726", "state", ...) and answers its one-line answer.
  std::string control(const std::string& line) const;
  // Ends the simulator with SIGTERM (SIGKILL if it does not stop in time) and answers its exit status;
  // 128 + signal number when a signal ended it.
  int stop(std::chrono::milliseconds deadline = std::chrono::seconds{5});

  static const char* binary();
  // The path of one of the simulator's own profiles ("busy_truck.json").
  static std::string profile(const std::string& name);

 private:
  std::filesystem::path dir_;
  std::string path_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int status_ = -1;
};

}  // namespace kestrune::sim::testing
