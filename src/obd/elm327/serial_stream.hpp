#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::obd::elm327 {

struct IoResult {
  boost::system::error_code error;
  std::size_t bytes = 0;
};

// The byte stream to an adapter: a serial device or a TCP socket (WiFi adapters).
// The exchange code does not know which one it has.
class SerialStream {
 public:
  virtual ~SerialStream() = default;

  virtual const std::string& name() const = 0;

  // Reads what is available, waiting at most `limit`. Answers the count read, error
  // `timed_out` when nothing arrived in time, or `eof` when the other side has gone.
  virtual boost::asio::awaitable<IoResult> read_some(std::span<std::uint8_t> buffer,
                                                     std::chrono::milliseconds limit) = 0;

  // Writes every byte, or fails.
  virtual boost::asio::awaitable<IoResult> write(std::span<const std::uint8_t> bytes) = 0;

  // Makes sure what was written has left this process.
  virtual boost::system::error_code flush() = 0;

  // Drops input that has already arrived, without waiting for more, appending it to `dropped`
  // (what a device sent unasked can matter: an adapter announcing that it has restarted).
  virtual boost::system::error_code discard_input(std::string& dropped) = 0;

  virtual void close() = 0;
};

inline constexpr std::string_view kTcpScheme = "tcp://";

// Opens `port` at `baud` (8 data bits, no parity, 1 stop bit, no flow control), exclusively:
// a second opener of the same device fails as busy. A port of the form tcp://host:port
// connects to a network adapter instead; the baud rate does not apply to it.
boost::asio::awaitable<std::expected<std::unique_ptr<SerialStream>, boost::system::error_code>> open_stream(
    boost::asio::any_io_executor executor, std::string port, std::uint32_t baud);

}  // namespace kestrune::obd::elm327
