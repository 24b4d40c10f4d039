#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string_view>
#include <utility>

namespace kestrune::sim::io {

// The byte stream between the adapter and the host: a pseudo-terminal or a TCP connection.
class Port {
 public:
  virtual ~Port() = default;
  virtual boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
      boost::asio::mutable_buffer buffer) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> write(std::string_view bytes) = 0;
  // False while the host talks at a line speed the adapter is not set to: it then hears only noise.
  virtual bool line_speed_matches() const { return true; }
  // Waits (a bounded time) until the host has read what was written: closing drops what it has not.
  virtual boost::asio::awaitable<void> drain() { co_return; }
  virtual void close() = 0;
};

}  // namespace kestrune::sim::io
