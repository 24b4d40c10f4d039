#include "support/pty_responder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace kestrune::test {

bool PtyResponder::is_counted(const std::string& command) {
  return command.size() >= 3 && command.size() % 2 == 1 && !command.starts_with("AT") &&
         command.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

std::string PtyResponder::without_count(const std::string& command) {
  return is_counted(command) ? command.substr(0, command.size() - 1) : command;
}

PtyResponder::PtyResponder(Script script, Counts counts) : script_(std::move(script)), counts_(counts) {
  // posix_openpt, opened by name: ThreadSanitizer then knows the descriptor and sees an answer
  // written here as happening before the adapter's read of it, as it does. (glibc opens the
  // device internally, out of the checker's sight.)
  master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  path_ = ::ptsname(master_);
  // Keep a slave descriptor open: without one the master reports hang-up until the
  // adapter opens the port. Raw mode so nothing is echoed or translated meanwhile.
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  stop_ = ::eventfd(0, 0);
  thread_ = std::thread([this] { loop(); });
}

PtyResponder::~PtyResponder() {
  const std::uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  thread_.join();
  for (int fd : {master_, slave_, stop_}) {
    if (fd >= 0) ::close(fd);
  }
}

void PtyResponder::unplug() {
  std::unique_lock lock(mutex_);
  unplug_requested_ = true;
  unplugged_.wait(lock, [this] { return master_ < 0; });
}

PtyResponder::Step PtyResponder::answer(const std::vector<std::string>& lines,
                                        std::chrono::milliseconds delay) {
  Step step{{}, delay};
  for (const auto& line : lines) step.bytes += line + "\r";
  step.bytes += "\r>";
  return step;
}

std::vector<PtyResponder::Event> PtyResponder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> PtyResponder::commands() const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    if (e.kind == Event::Kind::received) out.push_back(e.command);
  }
  return out;
}

void PtyResponder::record(Event::Kind kind, const std::string& command) {
  std::lock_guard lock(mutex_);
  events_.push_back({kind, command, std::chrono::steady_clock::now()});
}

bool PtyResponder::wait_or_stop(std::chrono::milliseconds delay) {
  pollfd fd{stop_, POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(delay.count())) == 0;
}

void PtyResponder::loop() {
  std::string pending;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (unplug_requested_ && master_ >= 0) {
        ::close(std::exchange(master_, -1));
        ::close(std::exchange(slave_, -1));
        unplugged_.notify_all();
      }
    }
    const int master = master_;  // only this thread changes it after construction
    pollfd fds[2] = {{stop_, POLLIN, 0}, {master, POLLIN, 0}};
    if (::poll(fds, master >= 0 ? 2 : 1, 50) < 0) return;
    if (fds[0].revents) return;
    if (master < 0 || !(fds[1].revents & POLLIN)) continue;
    char buffer[256];
    const auto n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto cr = pending.find('\r'); cr != std::string::npos; cr = pending.find('\r')) {
      // A space may arrive to interrupt a busy adapter; an ELM327 ignores it at the start of a line.
      std::string command = pending.substr(0, cr);
      pending.erase(0, cr + 1);
      command.erase(0, command.find_first_not_of(' '));
      record(Event::Kind::received, command);
      const auto steps = !is_counted(command)       ? script_(command)
                         : counts_ == Counts::taken ? script_(without_count(command))
                                                    : std::vector<Step>{answer({"?"})};
      for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].delay_before.count() > 0 && !wait_or_stop(steps[i].delay_before)) return;
        // Recorded before the last bytes go out: once they do, the next command may follow
        // at once, and its arrival must not be logged ahead of this answer.
        if (i + 1 == steps.size()) record(Event::Kind::answered, command);
        if (!steps[i].bytes.empty()) (void)!::write(master, steps[i].bytes.data(), steps[i].bytes.size());
      }
      if (steps.empty()) record(Event::Kind::answered, command);
    }
  }
}

}  // namespace kestrune::test
