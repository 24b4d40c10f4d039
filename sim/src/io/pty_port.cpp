#include "sim/src/io/pty_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

namespace kestrune::sim::io {

namespace asio = boost::asio;

std::expected<std::unique_ptr<PtyPort>, std::string> PtyPort::open(const asio::any_io_executor& executor,
                                                                   speed_t speed) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::unexpected(std::string("posix_openpt: ") + std::strerror(errno));
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    const std::string why = std::strerror(errno);
    ::close(master);
    return std::unexpected("grantpt/unlockpt: " + why);
  }
  const char* name = ::ptsname(master);
  const std::string path = name != nullptr ? name : "";
  const int slave = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    const std::string why = std::strerror(errno);
    ::close(master);
    return std::unexpected("open " + path + ": " + why);
  }
  // Raw at the configured speed, so the line discipline echoes nothing before a client opens the port.
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  ::tcsetattr(slave, TCSANOW, &tio);
  return std::unique_ptr<PtyPort>(new PtyPort(executor, master, slave, path, speed));
}

PtyPort::PtyPort(const asio::any_io_executor& executor, int master, int slave, std::string path,
                 speed_t speed)
    : master_(executor, master), slave_(slave), slave_path_(std::move(path)), speed_(speed) {}

PtyPort::~PtyPort() {
  close();
}

asio::awaitable<std::pair<boost::system::error_code, std::size_t>> PtyPort::read_some(
    asio::mutable_buffer buffer) {
  auto [ec, n] = co_await master_.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
  co_return std::pair{ec, n};
}

asio::awaitable<boost::system::error_code> PtyPort::write(std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(master_, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return ec;
}

bool PtyPort::line_speed_matches() const {
  termios tio{};
  if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) return false;
  const auto in = ::cfgetispeed(&tio);
  return ::cfgetospeed(&tio) == speed_ && (in == speed_ || in == B0);
}

asio::awaitable<void> PtyPort::drain() {
  // Closing the master hangs the slave up, which throws away whatever the host has not read yet. Polling
  // the slave also moves bytes still on their way into its input queue, so "nothing to read" there means
  // the host has it all. A host that does not read is given up on after a while.
  using std::chrono::milliseconds;
  constexpr milliseconds kStep{2};
  constexpr milliseconds kLimit{500};
  asio::steady_timer timer(master_.get_executor());
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (master_.is_open() && slave_ >= 0) {
    pollfd p{slave_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
    if (std::chrono::steady_clock::now() >= until) break;
    timer.expires_after(kStep);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void PtyPort::close() {
  boost::system::error_code ignored;
  master_.close(ignored);
  if (slave_ >= 0) {
    ::close(slave_);
    slave_ = -1;
  }
}

}  // namespace kestrune::sim::io
