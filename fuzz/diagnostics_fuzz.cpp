// The diagnostics decoders: trouble codes, PID values, mode 22 values, the software
// identifiers and dates of a module, readiness bytes and the VIN. The input's lines are an
// answer, taken apart by the message assembler; its text is also the data after an echo.
#include <array>
#include <cmath>

#include "fuzz_support.hpp"
#include "obd/diagnostics/engine.hpp"

using namespace kestrune;
using namespace kestrune::obd::diagnostics;
using fuzz::require;
using obd::elm327::AssembledAnswer;

namespace {

// Accepts only bytes 0x20 to 0x7E; the cast to unsigned char keeps bytes above 0x7F from comparing
// as negative numbers.
bool printable(char c) {
  return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
}

// A decoded code must be exactly five characters: a system letter from PCBU, a digit 0 to 3, then
// three hex digits with upper-case letters. It must also carry the status it was decoded for.
void check_codes(const std::vector<DTC>& codes, DTCStatus status) {
  for (const auto& dtc : codes) {
    const auto& code = dtc.code;
    require(dtc.status == status && code.size() == 5);
    require(std::string_view("PCBU").find(code[0]) != std::string_view::npos);
    require(code[1] >= '0' && code[1] <= '3');
    for (const char c : code.substr(2)) require(std::isdigit(c) || (c >= 'A' && c <= 'F'));
    require(code != "P0000");  // the filler is never a code
  }
}

// Runs both trouble-code parsers once per status over the same assembled answer. The information
// records must in addition name no code twice.
void check_dtcs(const AssembledAnswer& answer) {
  for (const auto status : {DTCStatus::stored, DTCStatus::pending, DTCStatus::permanent}) {
    check_codes(DiagnosticsEngine::parse_dtc_response(answer, status), status);
    const auto records = DiagnosticsEngine::parse_dtc_information(answer, status);
    check_codes(records, status);
    for (std::size_t i = 0; i < records.size(); ++i) {
      for (std::size_t j = i + 1; j < records.size(); ++j) require(records[i].code != records[j].code);
    }
  }
  // On any input, parse_dtc_information must yield nothing when asked for permanent codes.
  require(DiagnosticsEngine::parse_dtc_information(answer, DTCStatus::permanent).empty());
}

// Decodes the whole text as each listed PID, and any value produced must be finite.
void check_pids(std::string_view text, std::string_view first_line) {
  static constexpr std::array<std::string_view, 12> kPids{"04", "05", "06", "07", "0B", "0C",
                                                          "0D", "0E", "0F", "10", "11", "42"};
  for (const auto pid : kPids) {
    if (const auto value = DiagnosticsEngine::decode_pid_value(pid, text)) require(std::isfinite(*value));
  }
  // The first one or two characters of the first line act as the PID, and the rest of the text
  // from that line's end is its data; for "0C\n1AF8" the PID is "0C" and the data "\n1AF8".
  const auto pid = first_line.substr(0, std::min<std::size_t>(first_line.size(), 2));
  if (const auto value = DiagnosticsEngine::decode_pid_value(pid, text.substr(first_line.size())))
    require(std::isfinite(*value));
}

void check_mode22(const AssembledAnswer& answer) {
  // A one-byte reading must be a whole number from 0 to 255, and a two-byte reading a whole number
  // from 0 to 65535.
  const auto byte = DiagnosticsEngine::mode22_value(answer, "224001", 1, "7E0");
  if (byte) require(*byte >= 0 && *byte <= 255 && *byte == std::floor(*byte));
  const auto word = DiagnosticsEngine::mode22_value(answer, "2240A3", 2, "7E0");
  if (word) require(*word >= 0 && *word <= 65535 && *word == std::floor(*word));
  // The byte reading only exercises the transfer-case and exhaust-valve mappers. The word, scaled
  // by 0.1 as kPa (at most 6553.5), must never give negative boost.
  const std::optional<double> raw = byte ? std::optional(*byte) : std::nullopt;
  (void)DiagnosticsEngine::transfer_case_mode_from(raw);
  (void)DiagnosticsEngine::exhaust_valve_state_from(raw);
  if (word) require(DiagnosticsEngine::boost_psi_from_kpa(*word * 0.1) >= 0);
}

void check_identifiers(const AssembledAnswer& answer) {
  // The count is held in seven bits, so it can never exceed 0x7F.
  require(DiagnosticsEngine::dtc_count_from(answer) <= 0x7F);
  for (const auto& id : DiagnosticsEngine::calibration_ids_from(answer)) {
    require(!id.empty());
    for (const char c : id) require(printable(c));
  }
  // 49 0A heads the vehicle-information answer the simulator gives for item 0A, its ECU name. 62
  // F1 89 is the positive read-data answer header for DID F189.
  static constexpr std::uint8_t kEcuName[] = {0x49, 0x0A};
  static constexpr std::uint8_t kSoftware[] = {0x62, 0xF1, 0x89};
  for (const auto prefix :
       {std::span<const std::uint8_t>(kEcuName), std::span<const std::uint8_t>(kSoftware)}) {
    if (const auto text = DiagnosticsEngine::printable_text_from(answer, prefix)) {
      // Extracted text comes back trimmed: never empty, and with no space at either end.
      require(!text->empty() && text->front() != ' ' && text->back() != ' ');
      for (const char c : *text) require(printable(c));
    }
  }
  if (const auto date = DiagnosticsEngine::manufacturing_date_from(answer)) {
    // Only the shape is checked: at least ten characters, with a dash at index 4.
    require(date->size() >= 10 && (*date)[4] == '-');
  }
}

}  // namespace

// Each input is used three ways: its lines go through the message assembler, its raw text serves
// as PID data and as a VIN, and its first four bytes serve as readiness bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto lines = fuzz::lines_of(text);

  const auto answer = obd::elm327::assemble_messages(lines);
  check_dtcs(answer);
  // lines_of always returns at least one line, even for empty input, so front() is valid.
  check_pids(text, lines.front());
  check_mode22(answer);
  check_identifiers(answer);

  const auto vin = DiagnosticsEngine::decode_vin(text);
  // A VIN can only decode from input of exactly 17 bytes.
  if (size != 17) require(!vin);

  if (size >= 4) {
    const auto readiness = DiagnosticsEngine::readiness_from_bytes(data[0], data[1], data[2], data[3], 0);
    // In byte A, the high bit is the MIL and the low seven bits are the code count; for example
    // 0x83 gives the MIL on with 3 codes.
    require(readiness.mil_on == ((data[0] & 0x80) != 0) && readiness.dtc_count == (data[0] & 0x7Fu));
  }
  return 0;
}
