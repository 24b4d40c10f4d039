#include "util/data_dir.hpp"

#include <cstdlib>

namespace kestrune::util {

namespace fs = std::filesystem;

// Takes the first of the variables that is set and not empty; with no usable HOME either, the base
// becomes /tmp, giving /tmp/.local/share/kestrune.
fs::path data_dir() {
  if (const char* dir = std::getenv("KESTRUNE_DATA_DIR"); dir && *dir) return fs::path(dir) / "kestrune";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "kestrune";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "share" / "kestrune";
}

}  // namespace kestrune::util
