// The adapter's answer decoders: DID data, VIN characters, the voltage reading and the VIN
// identity. The first input line is the DID asked for; the whole input is also the answer.
#include <cmath>

#include "fuzz_support.hpp"
#include "obd/asbuilt/as_built.hpp"
#include "obd/elm327/adapter.hpp"
#include "obd/elm327/response.hpp"
#include "obd/vehicle/identification.hpp"

using namespace kestrune;
using fuzz::require;
using obd::elm327::ELM327Adapter;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_std_streams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto all = fuzz::lines_of(text);
  const std::string did = all.front();
  const obd::elm327::ResponseLines lines(all.begin() + 1, all.end());

  if (const auto block = obd::asbuilt::extract_did_data(lines, did)) {
    require(!block->empty());
    bool hex_answer = true;
    for (const auto& line : lines) {
      for (const char c : line) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && !std::isspace(static_cast<unsigned char>(c)))
          hex_answer = false;
      }
    }
    for (const char c : *block) {
      require(!std::isspace(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)));
    }
    // An answer of hex digits gives upper-case hex.
    if (hex_answer) require(fuzz::is_hex_text(*block));
  }

  for (const char c : obd::vehicle::collect_vin_characters(all)) {
    require(static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c)));
  }

  for (const auto& candidate : {std::string(text), did}) {
    if (const auto volts = ELM327Adapter::parse_voltage(candidate)) require(std::isfinite(*volts));
  }

  for (const auto& vin : {std::string(text), did}) {
    const auto identity = obd::vehicle::decode_vin(vin);
    if (vin.size() != 17) require(!identity.year && !identity.make && !identity.model);
    if (identity.year) require(*identity.year >= 2001 && *identity.year <= 2030);
  }
  return 0;
}
