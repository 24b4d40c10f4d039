#include "sim/src/io/session.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>
#include <utility>

namespace kestrune::sim::io {

namespace asio = boost::asio;
using std::chrono::microseconds;

Session::Session(const asio::any_io_executor& executor, std::unique_ptr<Port> port, Vehicle& vehicle,
                 const SessionConfig& config, AdapterFaults& faults, AdapterControls& controls)
    : port_(std::move(port)),
      vehicle_(vehicle),
      controls_(controls),
      elm_(vehicle, config.adapter),
      config_(config),
      faults_(faults),
      wake_(executor),
      chunk_timer_(executor) {}

void Session::start() {
  auto self = shared_from_this();
  asio::co_spawn(
      wake_.get_executor(), [self] { return self->read_loop(); }, asio::detached);
  asio::co_spawn(
      wake_.get_executor(), [self] { return self->play_loop(); }, asio::detached);
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  port_->close();
  wake_.cancel();
  chunk_timer_.cancel();
}

void Session::abort_reply() {
  aborted_ = true;
  chunk_timer_.cancel();
}

void Session::brownout() {
  abort_reply();
  lines_.clear();
  injected_.push_back(elm_.brownout());
  take_next();
}

void Session::perform_due_faults(std::vector<DueFault> due) {
  for (const auto& fault : due) perform(fault, vehicle_, controls_);
}

void Session::take_next() {
  while (!busy_ && !closed_) {
    std::optional<Reply> reply;
    std::vector<DueFault> due;
    if (!injected_.empty()) {
      reply = std::move(injected_.front());
      injected_.pop_front();
    } else if (auto line = lines_.next(); line && config_.replay) {
      reply = config_.replay->answer(*line);
    } else if (line) {
      reply = elm_.command(*line, SimClock::now());
      due = vehicle_.take_due_faults();
      // Noise armed on a write takes the place of that write's own answer.
      if (std::erase_if(due, [](const DueFault& d) { return d.fault == AfterWriteFault::garbage; }) > 0) {
        faults_.garble_next = true;
      }
    } else {
      return;
    }
    if (faults_.muted) {  // a hung adapter swallows commands: nothing to wait for
      perform_due_faults(std::move(due));
      continue;
    }
    if (faults_.garble_next) {
      faults_.garble_next = false;
      reply = noise();
    }
    current_ = std::move(reply);
    current_faults_ = std::move(due);
    busy_ = true;
    interruptible_ = current_->interruptible;
    interrupted_ = false;
    aborted_ = false;
    wake_.cancel();
  }
}

void Session::on_input(std::string_view bytes) {
  if (faults_.muted || !port_->line_speed_matches()) return;  // a hung adapter, or noise at the wrong speed
  for (const char c : bytes) {
    if (busy_ && interruptible_ && !interrupted_) {
      interrupted_ = true;  // the interrupting byte itself is lost, as on the real adapter
      chunk_timer_.cancel();
      continue;
    }
    lines_.append(std::string_view(&c, 1));
    take_next();
  }
}

asio::awaitable<void> Session::read_loop() {
  std::array<char, 256> buffer{};
  while (!closed_) {
    auto [ec, n] = co_await port_->read_some(asio::buffer(buffer));
    if (ec) break;
    on_input(std::string_view(buffer.data(), n));
  }
  close();
}

asio::awaitable<void> Session::play_loop() {
  while (!closed_) {
    if (!current_) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    co_await play(*current_);
    current_.reset();
    // The reply's last byte is out: what its request set off happens before the next line is taken.
    // Pulling the plug loses what the host has not read yet, so the host first gets the whole reply.
    interruptible_ = false;
    if (std::ranges::any_of(current_faults_,
                            [](const DueFault& d) { return d.fault == AfterWriteFault::unplug; })) {
      co_await port_->drain();
    }
    busy_ = false;
    perform_due_faults(std::exchange(current_faults_, {}));
    take_next();
  }
}

asio::awaitable<void> Session::play(const Reply& reply) {
  std::size_t sent = 0;  // chunks out
  for (const auto& chunk : reply.chunks) {
    microseconds delay = chunk.delay;
    if (&chunk == &reply.chunks.front()) delay += config_.link_delay;
    if (config_.wire_baud) delay += microseconds{chunk.bytes.size() * 10'000'000 / *config_.wire_baud};
    if (delay.count() > 0) {
      chunk_timer_.expires_after(delay);
      co_await chunk_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (closed_ || aborted_ || interrupted_ || faults_.muted) break;
    ++sent;
    if (chunk.bytes.empty()) continue;
    if (co_await port_->write(chunk.bytes)) {
      close();
      break;
    }
  }
  // A monitor has no end of its own: it listens on until the host sends a byte.
  while (reply.endless && !closed_ && !aborted_ && !interrupted_ && !faults_.muted) {
    chunk_timer_.expires_at(asio::steady_timer::time_point::max());
    co_await chunk_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (interrupted_ && !aborted_ && !closed_ && !faults_.muted) {
    const bool searching = reply.search_ends && sent <= *reply.search_ends;
    if (co_await port_->write(elm_.stopped(searching).text())) close();
  }
}

Reply Session::noise() {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> length(24, 64);
  std::uniform_int_distribution<int> byte(0x01, 0xFF);
  std::string bytes;
  for (int i = length(random); i > 0; --i) {
    auto b = static_cast<char>(byte(random));
    if (b == '>') b = '?';  // noise without a prompt: the host has to notice the silence after it
    bytes += b;
  }
  return Reply{{{std::chrono::milliseconds{0}, bytes}}, false};
}

}  // namespace kestrune::sim::io
