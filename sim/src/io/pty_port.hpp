#pragma once

#include <termios.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <expected>
#include <string>

#include "sim/src/io/port.hpp"

namespace kestrune::sim::io {

// The master side of a pseudo-terminal. It keeps its own descriptor of the slave side open: without one
// the master reports hang-up until a client opens the port; through it, it reads the line speed the
// client set.
class PtyPort final : public Port {
 public:
  static std::expected<std::unique_ptr<PtyPort>, std::string> open(
      const boost::asio::any_io_executor& executor, speed_t speed);
  ~PtyPort() override;

  const std::string& slave_path() const { return slave_path_; }

  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
      boost::asio::mutable_buffer buffer) override;
  boost::asio::awaitable<boost::system::error_code> write(std::string_view bytes) override;
  bool line_speed_matches() const override;
  boost::asio::awaitable<void> drain() override;
  void close() override;

 private:
  PtyPort(const boost::asio::any_io_executor& executor, int master, int slave, std::string path,
          speed_t speed);

  boost::asio::posix::stream_descriptor master_;
  int slave_;
  std::string slave_path_;
  speed_t speed_;
};

}  // namespace kestrune::sim::io
