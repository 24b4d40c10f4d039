// What a VIN says of the vehicle: its make, model year and model.
#include <algorithm>
#include <array>
#include <string>

#include "obd/vehicle/identification.hpp"
#include "util/output.hpp"

namespace kestrune::obd::vehicle {

namespace {

struct ModelRow {
  std::string_view wmi;
  std::string_view pairs;  // two-character codes of positions 4-5, separated by spaces
  std::string_view model;
};

// Checked in order; the Mustang rows depend on position 6 and are handled before the table.
constexpr std::array<ModelRow, 30> kModelRows{{
    {"1FT", "FW EW FX", "F-150"},
    {"1FT", "RW", "F-150 Raptor"},
    {"1FT", "FE", "F-150 Lightning"},
    {"1FT", "8W", "F-250"},
    {"1FT", "8X", "F-350"},
    {"1FT", "ER CR", "Ranger"},
    {"1FT", "BW", "Transit"},
    {"1FT", "VW", "Transit Connect"},
    {"1FD", "8W", "F-250"},
    {"1FD", "8X", "F-350"},
    {"1FD", "UF UW", "F-450/F-550"},
    {"3FA", "6P", "Mustang"},
    {"3FA", "TT", "Maverick"},
    {"3FM", "TK", "Mustang Mach-E"},
    {"3FM", "CJ", "Bronco Sport"},
    {"3FM", "TT", "Maverick"},
    {"3FM", "CU", "Escape"},
    {"1FM", "TK", "Mustang Mach-E"},
    {"1FM", "DE EE", "Bronco"},
    {"1FM", "CJ", "Bronco Sport"},
    {"1FM", "5K SK", "Explorer"},
    {"1FM", "JU JK", "Expedition"},
    {"1FM", "CU", "Escape"},
    {"2FM", "DK TK", "Edge"},
    {"1FB", "SS", "Transit"},
    // Ford codes without models of their own here (1FA has only the Mustang rows).
    {"1FA", "", ""},
    {"1FC", "", ""},
    {"2FA", "", ""},
    {"2FT", "", ""},
    {"3FT", "", ""},
}};

bool lists(std::string_view pairs, std::string_view pair) {
  for (std::size_t at = 0; at + 2 <= pairs.size(); at += 3) {
    if (pairs.substr(at, 2) == pair) return true;
  }
  return false;
}

std::optional<std::uint16_t> model_year(char c) {
  if (c >= '1' && c <= '9') return static_cast<std::uint16_t>(2001 + (c - '1'));
  // The year letters skip I, O, Q, U and Z.
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPRSTVWXY";
  const auto at = kLetters.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint16_t>(2010 + at);
}

std::optional<std::string> make_of(std::string_view wmi) {
  static constexpr std::array<std::string_view, 8> kUs{"1FA", "1FB", "1FC", "1FD",
                                                       "1FM", "1FT", "1FU", "1FV"};
  static constexpr std::array<std::string_view, 5> kCanada{"2FA", "2FB", "2FC", "2FM", "2FT"};
  static constexpr std::array<std::string_view, 3> kMexico{"3FA", "3FM", "3FT"};
  if (std::ranges::find(kUs, wmi) != kUs.end()) return "Ford";
  if (std::ranges::find(kCanada, wmi) != kCanada.end()) return "Ford Canada";
  if (std::ranges::find(kMexico, wmi) != kMexico.end()) return "Ford Mexico";
  return std::nullopt;
}

// The model, and whether the manufacturer code is one whose models are known at all.
std::pair<std::optional<std::string>, bool> model_of(std::string_view vin) {
  const auto wmi = vin.substr(0, 3);
  const auto pair = vin.substr(3, 2);
  if (wmi == "1FA" && pair == "6P") return {vin[5] == '8' ? "Mustang GT" : "Mustang", true};
  bool ford_code = false;
  for (const auto& row : kModelRows) {
    if (row.wmi != wmi) continue;
    ford_code = true;
    if (lists(row.pairs, pair)) return {std::string(row.model), true};
  }
  return {std::nullopt, ford_code};
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

VinIdentity decode_vin(std::string_view vin) {
  VinIdentity out;
  if (vin.size() != 17 || !is_ascii(vin)) return out;
  out.year = model_year(vin[9]);
  out.make = make_of(vin.substr(0, 3));
  auto [model, ford_code] = model_of(vin);
  out.model = std::move(model);
  if (!out.model && ford_code && out.year) {
    util::standard_error().push(
        {"[VIN] Unknown Ford model: VDS=", vin.substr(3, 5), " year=", std::to_string(*out.year), "\n"});
  }
  return out;
}

}  // namespace kestrune::obd::vehicle
