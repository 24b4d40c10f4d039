#pragma once

#include <sodium.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrune::test {

inline std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  ::sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

template <std::size_t N>
std::string_view as_text(const std::array<unsigned char, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// A minisign key pair made in the test, and signatures in minisign's file format.
struct SigningKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  SigningKey() {
    if (::sodium_init() < 0) std::abort();
    ::randombytes_buf(id.data(), id.size());
    ::crypto_sign_keypair(public_key.data(), secret_key.data());
  }

  // The key line of a .pub file ("RW...").
  std::string public_line() const {
    return base64("Ed" + std::string(as_text(id)) + std::string(as_text(public_key)));
  }
  // The base64 text of the whole .pub file, as update settings carry it.
  std::string public_setting() const {
    return base64("untrusted comment: minisign public key\n" + public_line() + "\n");
  }

  std::array<unsigned char, 64> sign_raw(std::string_view message) const {
    std::array<unsigned char, 64> sig{};
    ::crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), secret_key.data());
    return sig;
  }

  // The trusted comment a release is signed with: which version, under which file name.
  static std::string release_comment(std::string_view version, std::string_view file) {
    return "timestamp:1700000000\tfile:" + std::string(file) + "\tversion:" + std::string(version);
  }

  // The four lines of a .minisig file.
  std::string sign(std::string_view data,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:kestrune",
                   bool prehashed = true) const {
    std::string signed_part(data);
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      ::crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
      signed_part = std::string(as_text(hash));
    }
    const auto sig = sign_raw(signed_part);
    const auto global = sign_raw(std::string(as_text(sig)) + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + std::string(as_text(id)) +
                  std::string(as_text(sig))) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(as_text(global)) + "\n";
  }
};

// A small HTTP/1.1 server on 127.0.0.1 that answers GETs from a table of paths, one request per
// connection. A route can announce more bytes than it sends (a cut-short download) or send no
// length at all (the body ends when the connection closes).
class HttpServer {
 public:
  struct Route {
    std::string body;
    int status = 200;
    std::optional<std::size_t> announced{};  // the Content-Length to send, when not the body's
    bool without_length = false;
  };

  HttpServer() {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::jthread([this] { io_.run(); });
  }
  ~HttpServer() { io_.stop(); }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void route(const std::string& path, Route route) {
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }

 private:
  using tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(tcp::socket socket) {
    std::string request;
    auto [ec, n] =
        co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n",
                                               boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Route route{"not found", 404};
    {
      const std::lock_guard lock(mutex_);
      if (const auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (!route.without_length && route.status != 204)
      answer += "Content-Length: " + std::to_string(route.announced.value_or(route.body.size())) + "\r\n";
    answer += "\r\n" + route.body;
    co_await boost::asio::async_write(socket, boost::asio::buffer(answer),
                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, {boost::asio::ip::address_v4::loopback(), 0}};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::jthread thread_;
};

}  // namespace kestrune::test
