#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune::shell {

// A file of the interface, compiled into the program.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
  std::span<const std::uint8_t> data;
};

std::span<const Asset> embedded_assets();

// The asset served for a request path, or nullptr.
const Asset* find_asset(std::string_view path);

// The Content-Type of a file, by its extension.
std::string_view content_type(std::string_view path);

}  // namespace kestrune::shell
