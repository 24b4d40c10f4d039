/*
 * Detects whether a driver for the vendor 1a86 serial chips is present, and opens a bundled driver
 * package. On macOS, check_driver runs tools through run_tool and searches their output for
 * markers. On other systems it reads sysfs, /proc/modules and the kernel's module lists, all under
 * a given root directory. install_driver finds the resource folder, from an environment override
 * or next to the executable, and opens the package only on macOS. Elsewhere it returns an error
 * even when the package exists.
 */
#include "obd/elm327/ch340_driver.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "util/text.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

// posix_spawnp gets this so that each tool inherits the caller's environment unchanged.
extern char** environ;

namespace kestrune::obd::elm327::ch340 {

namespace fs = std::filesystem;

namespace {

// USB product IDs of the maker's (vendor 1a86) serial chips: CH340, CH340K, CH341, CH342,
// CH343, CH9102 — the family its one driver package serves.
constexpr std::string_view kWchVendor = "1a86";
constexpr std::array<std::string_view, 6> kWchSerialProducts = {"7523", "7522", "5523",
                                                                "55d2", "55d3", "55d4"};

// Owns one file descriptor and closes it on reset or destruction; -1 marks none, so a second reset
// closes nothing. Copying is deleted so that no descriptor is closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Pairs init with destroy, so every return in run_tool releases the file actions.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// The pointers point into the strings of args, so they stay valid only while args lives unchanged.
// posix_spawn needs the trailing nullptr and takes char* const[], hence the const_cast.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool contains_any(std::string_view text, std::span<const std::string_view> markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return util::contains(text, m); });
}

// Markers are ASCII: lossy decoding keeps every ASCII byte as it is and adds none, so the
// search sees the same matches in the decoded text as in the bytes.
bool output_shows(const ToolOutput& output, std::span<const std::string_view> markers) {
  return output && contains_any(util::utf8_lossy(*output), markers);
}

// Only the first line counts, and a missing file gives an empty string, which never equals the
// vendor ID.
std::string read_trimmed(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return std::string(util::trim(text));
}

// Runs `match` on each line of `file` (a missing file has none).
template <class Match>
bool any_line(const fs::path& file, Match match) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (match(std::string_view(line))) return true;
  }
  return false;
}

// Entries without an idVendor file read as empty and are skipped. The error_code overloads end a
// failed listing with false instead of throwing.
bool wch_device_on_usb(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root / "sys/bus/usb/devices", ec), end; !ec && it != end; it.increment(ec)) {
    if (read_trimmed(it->path() / "idVendor") != kWchVendor) continue;
    const auto product = read_trimmed(it->path() / "idProduct");
    if (std::find(kWchSerialProducts.begin(), kWchSerialProducts.end(), product) !=
        kWchSerialProducts.end()) {
      return true;
    }
  }
  return false;
}

// Matches a ttyUSB port whose device/driver link names a driver starting with "ch341".
bool ch341_port(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root / "sys/class/tty", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("ttyUSB")) continue;
    std::error_code link_error;
    const auto driver = fs::read_symlink(it->path() / "device" / "driver", link_error);
    if (!link_error && driver.filename().string().starts_with("ch341")) return true;
  }
  return false;
}

// A module path of a kernel's lists: "kernel/drivers/usb/serial/ch341.ko", perhaps compressed.
bool is_ch341_module(std::string_view path) {
  // With no '/', rfind returns npos and npos + 1 wraps to 0, so the whole text is the name. For
  // example, "kernel/drivers/usb/serial/ch341.ko.xz" gives "ch341.ko.xz", which matches by the
  // "ch341.ko." prefix.
  const auto name = path.substr(path.rfind('/') + 1);
  return name == "ch341.ko" || name.starts_with("ch341.ko.");
}

// Checks the loaded module list, then the sysfs module directory, then modules.builtin, then
// modules.dep. In modules.dep only the path before ':' is compared, so a module that merely
// depends on ch341 does not match. A driver counts as present even with no device plugged in.
bool ch341_driver(const fs::path& root, std::string_view kernel_release) {
  if (any_line(root / "proc/modules", [](std::string_view line) { return line.starts_with("ch341 "); })) {
    return true;
  }
  std::error_code ec;
  if (fs::exists(root / "sys/module/ch341", ec)) return true;
  const fs::path modules = root / "lib/modules" / std::string(kernel_release);
  if (any_line(modules / "modules.builtin", is_ch341_module)) return true;
  return any_line(modules / "modules.dep",
                  [](std::string_view line) { return is_ch341_module(line.substr(0, line.find(':'))); });
}

}  // namespace

// The child's stdin and stderr go to /dev/null, so only its stdout reaches the pipe.
ToolOutput run_tool(const std::vector<std::string>& argv) {
  int ends[2];
#ifdef __linux__
  // Close-on-exec from the start: a child another thread spawns meanwhile must not inherit the
  // write end, or the read below would wait for that child too.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
#else
  if (::pipe(ends) != 0) return std::unexpected(std::string(std::strerror(errno)));
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
  Descriptor read_end(ends[0]);
  Descriptor write_end(ends[1]);

  // dup2 onto STDOUT_FILENO gives the child a descriptor without close-on-exec, so its stdout
  // stays open while both original ends close at exec.
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = argv_of(argv);
  pid_t pid = 0;
  // posix_spawnp searches PATH for the first argument, so argv must not be empty. It reports
  // failure through its return value, not through errno.
  const int err = ::posix_spawnp(&pid, argv.front().c_str(), actions.get(), nullptr, args.data(), environ);
  if (err != 0) return std::unexpected(std::string(std::strerror(err)));
  // The parent's own write end must be closed, or read would never see end of file after the child
  // exits.
  write_end.reset();

  std::string output;
  char buffer[4096];
  for (;;) {
    const auto n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Only the output counts, not how the tool ended.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return output;
}

// The child shares the caller's stdin, stdout and stderr.
std::expected<void, std::string> start_tool(const std::vector<std::string>& argv) {
  auto args = argv_of(argv);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, argv.front().c_str(), nullptr, nullptr, args.data(), environ);
  if (err != 0) return std::unexpected(std::string(std::strerror(err)));
  // Nobody waits for the installer's outcome; the thread only keeps it from lingering as a zombie.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

// Only a failed ls is an error. When kextstat or systemextensionsctl fails, output_shows treats it
// as showing no marker, so the check goes on.
std::expected<bool, std::string> check_with_tools(const ToolRunner& run) {
  auto listing = run({"ls", "/dev/"});
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (output_shows(listing, kDeviceMarkers)) return true;
  if (output_shows(run({"kextstat"}), kDriverMarkers)) return true;
  return output_shows(run({"systemextensionsctl", "list"}), kDriverMarkers);
}

// Every path is resolved under root; check_driver passes "/".
bool check_linux(const fs::path& root, std::string_view kernel_release) {
  return wch_device_on_usb(root) || ch341_port(root) || ch341_driver(root, kernel_release);
}

// When uname fails, the release is empty and the module lists are looked for directly under
// lib/modules.
std::string kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.release;
}

// An empty override counts as unset. For example, /opt/k/bin/kestrune gives /opt/k/share/kestrune.
fs::path resource_dir_for(const char* override_dir, const fs::path& executable) {
  if (override_dir != nullptr && *override_dir != '\0') return fs::path(override_dir);
  return (executable.parent_path() / ".." / "share" / "kestrune").lexically_normal();
}

std::expected<fs::path, std::string> resource_dir() {
  fs::path executable;
#ifdef __APPLE__
  std::uint32_t size = 0;
  // The first call only stores the needed size. c_str then cuts the path at its terminating NUL.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(std::string("Cannot find the application's resource folder"));
  }
  executable = fs::path(buffer.c_str());
#else
  std::error_code ec;
  executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Cannot find the application's resource folder: " + ec.message());
#endif
  return resource_dir_for(std::getenv("KESTRUNE_RESOURCE_DIR"), executable);
}

// A missing package is reported before opens_installers is checked, so without the installer step
// a present package yields kNothingToInstall.
std::expected<void, std::string> install_package(const fs::path& resources, const ToolStarter& start,
                                                 bool opens_installers) {
  const fs::path package = resources / std::string(kPackagePath);
  std::error_code ec;
  if (!fs::exists(package, ec)) return std::unexpected(std::string(kPackageMissing));
  if (!opens_installers) return std::unexpected(std::string(kNothingToInstall));
  auto started = start({"open", package.string()});
  if (!started) return std::unexpected("Failed to open driver installer: " + started.error());
  return {};
}

#ifdef __APPLE__
std::expected<bool, std::string> check_driver() {
  return check_with_tools(run_tool);
}
std::expected<void, std::string> install_driver() {
  auto resources = resource_dir();
  if (!resources) return std::unexpected(std::move(resources.error()));
  return install_package(*resources, start_tool, true);
}
#else
std::expected<bool, std::string> check_driver() {
  return check_linux("/", kernel_release());
}
std::expected<void, std::string> install_driver() {
  auto resources = resource_dir();
  if (!resources) return std::unexpected(std::move(resources.error()));
  return install_package(*resources, start_tool, false);
}
#endif

}  // namespace kestrune::obd::elm327::ch340
