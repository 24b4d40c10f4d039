/*
 * Looks up the interface files compiled into the program by exact request path, and names a file's
 * Content-Type from the ending of its path. The bridge server uses both to answer HTTP requests.
 */
#include "main/shell/assets.hpp"

#include <array>
#include <utility>

namespace kestrune::shell {

const Asset* find_asset(std::string_view path) {
  // A linear scan with an exact, case-sensitive match, so "/Index.html" finds nothing.
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".map", "application/json"},
  }};
  // The first listed suffix that matches wins. An ending not listed, such as ".wasm", falls
  // through to the generic type.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kestrune::shell
