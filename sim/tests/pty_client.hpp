#pragma once

#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>

namespace kestrune::sim::test {

// The host side of the simulator's port, as a serial program opens it: raw, 8N1, at a given speed.
class PtyClient {
 public:
  explicit PtyClient(const std::string& path, speed_t speed = B38400);
  ~PtyClient();
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  void set_speed(speed_t speed);
  void write(std::string_view bytes);
  // Everything up to and including the prompt, or what arrived before the deadline.
  std::string read_until_prompt(std::chrono::milliseconds deadline = std::chrono::seconds{5});
  // Everything up to and including `marker`, or what arrived before the deadline.
  std::string read_until(std::string_view marker,
                         std::chrono::milliseconds deadline = std::chrono::seconds{5});
  std::string command(std::string_view line, std::chrono::milliseconds deadline = std::chrono::seconds{5});
  // True when the port reports end of stream or an error within the deadline (the adapter went away).
  bool wait_closed(std::chrono::milliseconds deadline = std::chrono::seconds{5});

 private:
  int fd_ = -1;
};

}  // namespace kestrune::sim::test
