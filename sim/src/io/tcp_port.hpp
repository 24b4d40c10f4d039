/*
 * Adapts a connected TCP socket to the Port interface. Reads return whatever arrived together with
 * its error code instead of throwing, a write completes only once every byte has gone or an error
 * occurred, and close shuts both directions down.
 */
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "sim/src/io/port.hpp"

namespace kestrune::sim::io {

// A host connected over TCP, as to a WiFi adapter (no line speed to match).
class TcpPort final : public Port {
 public:
  explicit TcpPort(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(
      boost::asio::mutable_buffer buffer) override {
    auto [ec, n] =
        co_await socket_.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::pair{ec, n};
  }

  // async_write keeps writing until all of bytes is sent or an error occurs, so the byte count
  // adds nothing to the error code.
  boost::asio::awaitable<boost::system::error_code> write(std::string_view bytes) override {
    auto [ec, n] = co_await boost::asio::async_write(socket_, boost::asio::buffer(bytes.data(), bytes.size()),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)n;
    co_return ec;
  }

  // Errors from shutdown and close go to a discarded code, so closing an already closed socket
  // does not throw.
  void close() override {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace kestrune::sim::io
