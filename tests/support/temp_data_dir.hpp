#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrune::test {

// A fresh folder for the test's files, set as the application's data folder
// (KESTRUNE_DATA_DIR) for as long as the object lives, and removed afterwards.
class TempDataDir {
 public:
  TempDataDir() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("kestrune-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("KESTRUNE_DATA_DIR", root_.c_str(), 1);
  }
  ~TempDataDir() {
    ::unsetenv("KESTRUNE_DATA_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the backups go under this data folder.
  std::filesystem::path backups() const { return root_ / "kestrune" / "backups"; }

 private:
  std::filesystem::path root_;
};

}  // namespace kestrune::test
