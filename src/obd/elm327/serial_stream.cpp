#include "obd/elm327/serial_stream.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>

namespace kestrune::obd::elm327 {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A network adapter that has not accepted the connection within this time fails with timed_out,
// whatever endpoints remain to try.
constexpr std::chrono::seconds kTcpConnectLimit{5};

// Runs `op` (an operation in deferred form) against a timer; the operation is cancelled when
// the limit passes first. Bytes that arrived are never dropped, even if the timer won the race.
template <typename ReadOp>
asio::awaitable<IoResult> with_limit(ReadOp op, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // wait_for_one cancels whichever operation has not finished when the other completes; order[0]
  // is the index of the one that completed first, 0 for the read and 1 for the timer.
  auto [order, read_error, bytes, timer_error] =
      co_await asio::experimental::make_parallel_group(std::move(op), timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  // A count above zero outranks any error, including operation_aborted from a read cancelled by
  // the timer, so received bytes always reach the caller.
  if (bytes > 0) co_return IoResult{{}, bytes};
  // The timer finished first and nothing was read: report timed_out rather than the cancelled
  // read's operation_aborted.
  if (order[0] == 1) co_return IoResult{asio::error::timed_out, 0};
  // The read finished first with no bytes, so its own error (eof when the other side has gone) is
  // what the caller sees.
  co_return IoResult{read_error, 0};
}

class TtyStream final : public SerialStream {
 public:
  TtyStream(asio::any_io_executor executor, std::string name) : name_(std::move(name)), port_(executor) {}

  // Order matters: the port is opened, locked, then configured; a failure at either later step
  // closes the port again, so a returned error never leaves it open.
  error_code open(std::uint32_t baud) {
    error_code ec;
    port_.open(name_, ec);
    if (ec) return ec;
    const int fd = port_.native_handle();
    // TIOCEXCL refuses later opens of the device (except by privileged processes); the
    // advisory lock also keeps out a second copy of this program running as root.
    ::ioctl(fd, TIOCEXCL);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // errno is saved before close, which may overwrite it; EWOULDBLOCK means another holder has
      // the lock and is reported as EBUSY.
      const int err = errno;
      port_.close(ec);
      return error_code(err == EWOULDBLOCK ? EBUSY : err, boost::system::system_category());
    }
    using sp = asio::serial_port;
    // The option setter does nothing once ec holds an error, so ec keeps the first failure and the
    // remaining options are skipped.
    const auto set = [&](const auto& option) {
      if (!ec) port_.set_option(option, ec);
    };
    set(sp::baud_rate(baud));
    set(sp::character_size(8));
    set(sp::parity(sp::parity::none));
    set(sp::stop_bits(sp::stop_bits::one));
    set(sp::flow_control(sp::flow_control::none));
    if (ec) {
      error_code ignored;
      // The close error goes into a separate variable so the option error stays the one returned.
      port_.close(ignored);
    }
    return ec;
  }

  const std::string& name() const override { return name_; }

  asio::awaitable<IoResult> read_some(std::span<std::uint8_t> buffer,
                                      std::chrono::milliseconds limit) override {
    return with_limit(port_.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred),
                      limit);
  }

  asio::awaitable<IoResult> write(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await asio::async_write(port_, asio::buffer(bytes.data(), bytes.size()),
                                              asio::as_tuple(asio::use_awaitable));
    co_return IoResult{ec, n};
  }

  // Writes go straight to the kernel, so no user-space buffer is left to push out. Waiting
  // for the line itself to drain (tcdrain) would hold a worker thread and cannot make the
  // answer come sooner; what remains is to check that the device is still usable.
  error_code flush() override {
    if (!port_.is_open()) return asio::error::bad_descriptor;
    int queued = 0;
    // The queued count itself is unused; the ioctl only proves the descriptor still refers to a
    // working device.
    if (::ioctl(port_.native_handle(), TIOCOUTQ, &queued) != 0) {
      return error_code(errno, boost::system::system_category());
    }
    return {};
  }

  error_code discard_input(std::string& dropped) override {
    if (!port_.is_open()) return asio::error::bad_descriptor;
    const int fd = port_.native_handle();
    std::array<char, 256> sink{};
    for (;;) {
      int pending = 0;
      // Each read asks for no more than FIONREAD reported, capped at 256, so it never blocks; the
      // loop ends when nothing is pending.
      if (::ioctl(fd, FIONREAD, &pending) != 0) return error_code(errno, boost::system::system_category());
      if (pending <= 0) return {};
      const auto n =
          ::read(fd, sink.data(), std::min<std::size_t>(sink.size(), static_cast<std::size_t>(pending)));
      if (n <= 0) return {};  // gone or nothing after all: the next read reports it
      dropped.append(sink.data(), static_cast<std::size_t>(n));
    }
  }

  void close() override {
    error_code ignored;
    port_.close(ignored);
  }

 private:
  std::string name_;
  asio::serial_port port_;
};

class TcpStream final : public SerialStream {
 public:
  TcpStream(asio::any_io_executor executor, std::string name) : name_(std::move(name)), socket_(executor) {}

  asio::awaitable<error_code> connect() {
    const std::string_view address = std::string_view(name_).substr(kTcpScheme.size());
    const auto colon = address.rfind(':');
    unsigned port = 0;
    if (colon == std::string_view::npos ||
        std::from_chars(address.data() + colon + 1, address.data() + address.size(), port).ec !=
            std::errc{} ||
        port == 0 || port > 65535) {
      co_return asio::error::invalid_argument;
    }
    std::string host(address.substr(0, colon));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    asio::ip::tcp::resolver resolver(socket_.get_executor());
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
    if (resolve_error) co_return resolve_error;

    asio::steady_timer timer(socket_.get_executor(), kTcpConnectLimit);
    auto [order, connect_error, endpoint, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::async_connect(socket_, endpoints, asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)endpoint;
    (void)timer_error;
    // The timer finished first, so the pending connect was cancelled; this is reported as
    // timed_out rather than as its abort error.
    if (order[0] == 1) co_return asio::error::timed_out;
    if (connect_error) co_return connect_error;
    error_code ignored;
    // Disabling Nagle's algorithm sends each short command at once instead of holding it back;
    // failing to set it is not treated as an error.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return error_code{};
  }

  const std::string& name() const override { return name_; }

  asio::awaitable<IoResult> read_some(std::span<std::uint8_t> buffer,
                                      std::chrono::milliseconds limit) override {
    return with_limit(socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred),
                      limit);
  }

  asio::awaitable<IoResult> write(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                                              asio::as_tuple(asio::use_awaitable));
    co_return IoResult{ec, n};
  }

  // A socket has no device to probe, so the only check is that it is still open.
  error_code flush() override { return socket_.is_open() ? error_code{} : asio::error::bad_descriptor; }

  error_code discard_input(std::string& dropped) override {
    error_code ec;
    std::array<char, 256> sink{};
    // The loop stops when nothing more is available or available() or read_some sets an error;
    // each chunk read is appended before the check.
    while (socket_.available(ec) > 0 && !ec) {
      const auto n = socket_.read_some(asio::buffer(sink), ec);
      dropped.append(sink.data(), n);
    }
    // A peer that closed counts as success here; the next read_some reports eof.
    return ec == asio::error::eof ? error_code{} : ec;
  }

  void close() override {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  std::string name_;
  asio::ip::tcp::socket socket_;
};

}  // namespace

// Ownership of the new stream passes to the caller; the baud rate is used only by the serial path.
asio::awaitable<std::expected<std::unique_ptr<SerialStream>, error_code>> open_stream(
    asio::any_io_executor executor, std::string port, std::uint32_t baud) {
  if (port.starts_with(kTcpScheme)) {
    auto stream = std::make_unique<TcpStream>(executor, std::move(port));
    if (auto ec = co_await stream->connect()) co_return std::unexpected(ec);
    co_return stream;
  }
  auto stream = std::make_unique<TtyStream>(executor, std::move(port));
  if (auto ec = stream->open(baud)) co_return std::unexpected(ec);
  co_return stream;
}

}  // namespace kestrune::obd::elm327
