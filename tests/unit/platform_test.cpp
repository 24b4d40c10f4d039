#include "main/shell/platform.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kestrune::shell {
namespace {

namespace fs = std::filesystem;

TEST(CheckOpenTarget, OnlyWebLinksAndFilesInsideTheDataFolder) {
  // The process id keeps parallel runs of this test apart.
  const fs::path root = fs::temp_directory_path() / ("kestrune-open-" + std::to_string(::getpid()));
  fs::create_directories(root / "kestrune" / "backups");
  std::ofstream(root / "kestrune" / "backups" / "b.json") << "{}";
  std::ofstream(root / "secret.txt") << "x";
  const fs::path folder = root / "kestrune";
  const std::string inside = (folder / "backups" / "b.json").string();

  struct Case {
    std::string target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://vpic.nhtsa.dot.gov/decoder", true},
      {"http://kestrune.app", true},
      {inside, true},
      {"file://" + inside, true},
      {(folder / "backups" / ".." / ".." / "secret.txt").string(), false},
      {(root / "secret.txt").string(), false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"file:///etc/shadow", false},
      {"https://", false},
      {"https://ok.example/\nrm", false},
      {"--help", false},
      {"relative/path", false},
      {(folder / "missing.json").string(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_open_target(c.target, folder).has_value(), c.allowed) << c.target;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kestrune::shell
