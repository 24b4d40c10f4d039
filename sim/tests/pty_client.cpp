/*
 * Opens a terminal device by path, switches it to raw mode at a chosen speed and talks to it line
 * by line. command() writes a line ending in a carriage return, then collects bytes until the ">"
 * prompt or a deadline. It returns whatever arrived either way, so callers must check the text.
 * wait_closed() reads and drops bytes until the other side hangs up or the deadline passes. The
 * object owns the descriptor and closes it on destruction.
 */
#include "sim/tests/pty_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrune::sim::test {

namespace {
using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point until) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  // The result is clamped at zero because poll treats a negative timeout as waiting forever.
  return ms < 0 ? 0 : static_cast<int>(ms);
}
}  // namespace

PtyClient::PtyClient(const std::string& path, speed_t speed) {
  // O_NOCTTY keeps the device from becoming the process's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  set_speed(speed);
}

PtyClient::~PtyClient() {
  if (fd_ >= 0) ::close(fd_);
}

void PtyClient::set_speed(speed_t speed) {
  termios tio{};
  ::tcgetattr(fd_, &tio);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) throw std::runtime_error("tcsetattr failed");
}

void PtyClient::write(std::string_view bytes) {
  // write may take only part of the bytes, so this loops until all are sent, retrying an
  // interrupted call.
  while (!bytes.empty()) {
    const auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string PtyClient::read_until_prompt(std::chrono::milliseconds deadline) {
  return read_until(">", deadline);
}

std::string PtyClient::read_until(std::string_view marker, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::string out;
  while (out.find(marker) == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left_ms(until)) <= 0) break;
    char buffer[256];
    const auto n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string PtyClient::command(std::string_view line, std::chrono::milliseconds deadline) {
  write(std::string(line) + "\r");
  return read_until_prompt(deadline);
}

bool PtyClient::wait_closed(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, left_ms(until));
    if (r <= 0) return false;
    // A hangup or error means the other side closed.
    if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
    char buffer[256];
    if (::read(fd_, buffer, sizeof buffer) <= 0) return true;
  }
}

}  // namespace kestrune::sim::test
