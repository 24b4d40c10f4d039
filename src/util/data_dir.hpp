#pragma once

#include <filesystem>

namespace kestrune::util {

// The application's per-user data folder: KESTRUNE_DATA_DIR/kestrune when that is set, else
// $XDG_DATA_HOME/kestrune, else ~/.local/share/kestrune. Read from the environment at each
// call; nothing is created.
std::filesystem::path data_dir();

}  // namespace kestrune::util
