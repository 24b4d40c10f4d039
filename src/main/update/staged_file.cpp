/*
 * Creates a hidden temporary file in the target's folder and hands out its descriptor for writing.
 * On commit it gives the file the target's permission bits, flushes it and renames it over the
 * target. The destructor closes the descriptor and removes the temporary file unless a commit's
 * rename succeeded.
 */
#include "main/update/staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kestrune::update {

namespace fs = std::filesystem;

namespace {

std::string failure(std::string_view what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

// stat follows links, so the target must resolve to a regular file. mkostemp replaces the six X
// characters in place, hence the writable, NUL-terminated copy whose final text becomes the path:
// a target app in /x yields /x/.app.update- followed by six generated characters.
std::expected<StagedFile, std::string> StagedFile::beside(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0)
    return std::unexpected(failure("Cannot find the installed program", target));
  if (!S_ISREG(info.st_mode))
    return std::unexpected("The installed program " + target.string() + " is not a file");

  std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("Cannot write beside", target));
  return StagedFile(target, fs::path(pattern.data()), fd);
}

StagedFile::StagedFile(fs::path target, fs::path path, int fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

// The moved-from object is left with fd -1 and committed true, so its destructor neither closes
// the descriptor nor unlinks the path.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  // After a commit, path_ names the renamed file, which is now the target itself, so committed_
  // must prevent this unlink.
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> StagedFile::commit() {
  struct stat info {};
  if (::stat(target_.c_str(), &info) != 0)
    return std::unexpected(failure("Cannot find the installed program", target_));
  // The program's own permission bits; never set-user or set-group bits on a downloaded file.
  if (::fchmod(fd_, info.st_mode & 0777) != 0)
    return std::unexpected(failure("Cannot set the permissions of", path_));
  if (::fsync(fd_) != 0) return std::unexpected(failure("Cannot flush", path_));
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return std::unexpected(failure("Cannot replace", target_));
  // Set right after the rename and before the folder flush, whose failure does not change the
  // answer.
  committed_ = true;
  const int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace kestrune::update
