#pragma once

// Shared by the fuzz targets: the failure check and the splitting of an input into lines.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fuzz {

// A broken invariant is a crash: libFuzzer keeps the input and the sanitizer prints the stack.
inline void require(bool ok) {
  if (!ok) __builtin_trap();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at '\n', as the cleaned lines of an adapter answer would arrive.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto stop = end == std::string_view::npos ? text.size() : end;
    lines.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return lines;
}

inline bool is_hex_text(std::string_view text) {
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Some decoders report oddities on standard error; the fuzzer's own output goes to the file
// descriptor directly, so only the stream is silenced.
inline void silence_std_streams() {
  std::cerr.rdbuf(nullptr);
  std::cout.rdbuf(nullptr);
}

}  // namespace kestrune::fuzz
