#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::obd::asbuilt {

// One As-Built block: its number and its bytes as upper-case hex without spaces, exactly
// as the module answered them.
struct BlockData {
  std::uint8_t block_number = 0;
  std::string data;

  bool operator==(const BlockData&) const = default;
};

// The As-Built data of one module, in increasing block number.
struct ModuleData {
  std::string module_id;
  std::vector<BlockData> blocks;

  bool operator==(const ModuleData&) const = default;
};

}  // namespace kestrune::obd::asbuilt
