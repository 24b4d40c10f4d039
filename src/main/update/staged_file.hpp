#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kestrune::update {

// A new version of a file, written beside it (same folder, so the final rename is atomic)
// and either committed over it or removed. Until commit the original is untouched; after a
// commit that succeeded, the target holds the new bytes whole, or, after a crash, the old ones.
class StagedFile {
 public:
  static std::expected<StagedFile, std::string> beside(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();  // removes the staged file unless committed

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Flushes the bytes to disk, gives them the target's permissions and renames them over the
  // target, then flushes the folder so the rename itself survives a power cut.
  std::expected<void, std::string> commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path path, int fd);

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace kestrune::update
