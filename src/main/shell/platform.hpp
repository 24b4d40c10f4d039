#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/data_dir.hpp"

namespace kestrune::shell {

using util::data_dir;

// Opens a web link (http or https) or a file inside the data folder with the desktop's
// default application. Anything else is refused: a page must not make us run or open
// arbitrary things.
std::expected<void, std::string> open_with_system(std::string_view target);

// Whether a link or path may be opened (exposed for tests).
std::expected<std::string, std::string> check_open_target(std::string_view target,
                                                          const std::filesystem::path& allowed_folder);

}  // namespace kestrune::shell
