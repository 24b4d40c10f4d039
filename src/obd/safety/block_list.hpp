#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrune::obd::safety {

// The As-Built blocks are the identifiers DE01 to DEFF: a module holds at most this many.
inline constexpr std::size_t kMaxBlocks = 255;

// What is wrong with the block numbers a write, a restore or a read names, or nothing: at least
// one block, each block once, numbers 1 to 255. A list that holds a block twice would write or
// read it twice; held to this, no list is longer than a module can hold.
inline std::optional<std::string> block_list_problem(std::span<const std::uint8_t> numbers) {
  if (numbers.empty()) return "the list of blocks is empty: name at least one block";
  std::bitset<256> seen;
  for (const std::uint8_t number : numbers) {
    if (number == 0) return "block 0 does not exist: blocks are numbered 1 to 255";
    if (seen.test(number)) return "block " + std::to_string(number) + " is named more than once";
    seen.set(number);
  }
  return std::nullopt;
}

}  // namespace kestrune::obd::safety
