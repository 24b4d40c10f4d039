/*
 * Starts the simulator binary as a child process with its standard output on a pipe, learns its
 * pseudo-terminal path from the first line it prints, talks to it through a Unix control socket in
 * a private temporary folder, and ends and reaps it. The constructor spawns the process through
 * spawn_with_output and reads that first line under a deadline. control opens a new connection for
 * each command. stop sends SIGTERM, waits on a pidfd, falls back to SIGKILL and reaps the child.
 * It then sets pid_ to -1 and caches status_, so the destructor's own stop call and any later ones
 * return the same status.
 */
#include "sim/testing/sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Passed to posix_spawn so the child inherits the test's whole environment.
extern char** environ;

namespace kestrune::sim::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 because a negative poll timeout would mean waiting forever; a deadline that passed 3
// ms ago gives -3, then 0, so poll returns at once.
int remaining_ms(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is readable or the deadline passes.
bool wait_readable(int fd, Clock::time_point until) {
  // Only EINTR retries, and each retry recomputes the remaining time, so interruptions never
  // stretch the deadline. A hang-up also makes poll return above 0, and the caller's read then
  // sees end of stream.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, remaining_ms(until));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// Reads up to and including '\n'; false on end of stream, error or deadline.
bool read_line(int fd, std::string& line, Clock::time_point until) {
  // Reads one byte at a time so nothing after the newline is taken from the descriptor; the '\n'
  // is not stored, and one deadline covers the whole line.
  line.clear();
  for (;;) {
    if (!wait_readable(fd, until)) return false;
    char c = 0;
    const auto n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

// args is owned here so the data() pointers in argv stay valid through posix_spawn; argv ends with
// the required null.
SpawnedWithOutput spawn_with_output(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Both ends are close-on-exec; the child's dup2 copy on standard output survives exec, the
  // originals do not, so the child holds no read end.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  // argv[0] is used as a path with no PATH search.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is already closed on both paths, so the read end reaches end of stream
  // once the child exits.
  if (rc != 0) {
    ::close(out[0]);
    // posix_spawn returns its error number instead of setting errno, hence rc.
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  return {pid, out[0]};
}

const char* SimProcess::binary() {
  return KESTRUNE_SIM_BINARY;
}

std::string SimProcess::profile(const std::string& name) {
  return std::string(KESTRUNE_SIM_PROFILE_DIR) + "/" + name;
}

SimProcess::SimProcess(std::vector<std::string> extra_args, std::chrono::milliseconds deadline) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp rewrites the XXXXXX in place, which is why pattern.data() is passed; an empty TMPDIR
  // counts as unset.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrune-sim-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  dir_ = pattern;

  std::vector<std::string> args{binary(), "--control", (dir_ / "control.sock").string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const auto child = spawn_with_output(std::move(args));
  pid_ = child.pid;
  stdout_fd_ = child.stdout_fd;

  std::string line;
  const std::string prefix = "kestrune-sim: ";
  // On failure the destructor will not run, so stop() and remove_all here are the only clean-up.
  if (!read_line(stdout_fd_, line, Clock::now() + deadline) || !line.starts_with(prefix)) {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw std::runtime_error("kestrune-sim did not report its port (got \"" + line + "\")");
  }
  // For a line "kestrune-sim: /dev/pts/5" this leaves "/dev/pts/5".
  path_ = line.substr(prefix.size());
}

SimProcess::~SimProcess() {
  stop();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Opens a new connection per command, to the socket path the constructor passed to the child. The
// 5 s limit covers only reading the answer. MSG_NOSIGNAL turns a closed peer into a failed send
// instead of SIGPIPE.
std::string SimProcess::control(const std::string& line) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto socket_path = (dir_ / "control.sock").string();
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  const auto until = Clock::now() + std::chrono::seconds{5};
  const std::string request = line + "\n";
  const bool ok =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
      read_line(fd, answer, until);
  ::close(fd);
  if (!ok) throw std::runtime_error("control \"" + line + "\" failed");
  return answer;
}

int SimProcess::stop(std::chrono::milliseconds deadline) {
  // status_ stays -1 until a first stop has reaped the child.
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGTERM);
  // A pidfd becomes readable when the process ends, so the wait needs no polling loop.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  bool ended = false;
  if (pidfd >= 0) {
    ended = wait_readable(pidfd, Clock::now() + deadline);
    ::close(pidfd);
  }
  // Also taken when pidfd_open fails, which ends the child without waiting.
  if (!ended) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // An exit code of 0 gives 0; death by SIGKILL gives 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

}  // namespace kestrune::sim::testing
