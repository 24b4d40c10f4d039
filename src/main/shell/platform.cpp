/*
 * Checks a target before it goes to the desktop's opener. Web links pass with only a shape check.
 * Anything else must be an absolute path that, once symlinks are resolved, lies inside the given
 * folder. open_with_system runs this check against data_dir() and then starts xdg-open on the
 * result.
 */
#include "main/shell/platform.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrune::shell {

namespace fs = std::filesystem;

std::expected<std::string, std::string> check_open_target(std::string_view target,
                                                          const fs::path& allowed_folder) {
  // Control characters, newlines and DEL included, are refused before any other test.
  for (const char c : target) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return std::unexpected("Refused to open: invalid characters");
  }
  if (target.starts_with("https://") || target.starts_with("http://")) {
    const auto rest = target.substr(target.find("://") + 3);
    if (rest.empty() || rest.front() == '/' || rest.find(' ') != std::string_view::npos) {
      return std::unexpected("Refused to open: not a valid web address");
    }
    return std::string(target);
  }
  std::string_view path = target;
  if (path.starts_with("file://")) path.remove_prefix(7);
  if (path.empty() || path.front() != '/')
    return std::unexpected("Refused to open: only web links and files of Kestrune");

  std::error_code ec;
  // canonical fails for a file that does not exist and resolves symlinks, so a link inside the
  // folder is judged by where it points.
  const fs::path file = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected("Cannot open " + std::string(path) + ": " + ec.message());
  const fs::path folder = fs::weakly_canonical(allowed_folder, ec);
  // A prefix test by whole path components: /data/app/x passes for the folder /data/app, but
  // /data/app2/x does not, since "app2" differs from "app".
  const auto [folder_end, file_it] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (ec || folder_end != folder.end()) {
    return std::unexpected("Refused to open: only files inside " + folder.string() + " may be opened");
  }
  return file.string();
}

std::expected<void, std::string> open_with_system(std::string_view target) {
  auto checked = check_open_target(target, data_dir());
  if (!checked) return std::unexpected(checked.error());

  // Spawned with an argument vector, never through a shell.
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), checked->data(), nullptr};
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return std::unexpected("Cannot open " + *checked + ": " + std::strerror(err));
  // Reaps the child when it exits so it does not stay a zombie, while this call returns at once.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace kestrune::shell
