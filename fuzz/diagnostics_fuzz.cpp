// The diagnostics decoders: trouble codes, PID values, mode 22 values, the software
// identifiers and dates of a module, readiness bytes and the VIN. The input's lines are an
// answer; its text is also the data after an echo.
#include <array>
#include <cmath>

#include "fuzz_support.hpp"
#include "obd/diagnostics/engine.hpp"

using namespace kestrune;
using namespace kestrune::obd::diagnostics;
using fuzz::require;

namespace {

bool printable(char c) {
  return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
}

void check_dtcs(const obd::elm327::ResponseLines& lines) {
  for (const auto status : {DTCStatus::stored, DTCStatus::pending, DTCStatus::permanent}) {
    for (const auto& dtc : DiagnosticsEngine::parse_dtc_response(lines, status)) {
      const auto& code = dtc.code;
      require(dtc.status == status && code.size() == 5);
      require(std::string_view("PCBU").find(code[0]) != std::string_view::npos);
      require(code[1] >= '0' && code[1] <= '3');
      for (const char c : code.substr(2)) require(std::isdigit(c) || (c >= 'A' && c <= 'F'));
      require(code != "P0000");  // the filler is never a code
    }
  }
}

void check_pids(std::string_view text, std::string_view first_line) {
  static constexpr std::array<std::string_view, 12> kPids{"04", "05", "06", "07", "0B", "0C",
                                                          "0D", "0E", "0F", "10", "11", "42"};
  for (const auto pid : kPids) {
    if (const auto value = DiagnosticsEngine::decode_pid_value(pid, text)) require(std::isfinite(*value));
  }
  const auto pid = first_line.substr(0, std::min<std::size_t>(first_line.size(), 2));
  if (const auto value = DiagnosticsEngine::decode_pid_value(pid, text.substr(first_line.size())))
    require(std::isfinite(*value));
}

void check_mode22(const obd::elm327::ResponseLines& lines) {
  const auto byte = DiagnosticsEngine::mode22_value(lines, 1, "7E0");
  if (byte) require(*byte >= 0 && *byte <= 255 && *byte == std::floor(*byte));
  const auto word = DiagnosticsEngine::mode22_value(lines, 2, "7E0");
  if (word) require(*word >= 0 && *word <= 65535 && *word == std::floor(*word));
  const std::optional<double> raw = byte ? std::optional(*byte) : std::nullopt;
  (void)DiagnosticsEngine::transfer_case_mode_from(raw);
  (void)DiagnosticsEngine::exhaust_valve_state_from(raw);
  if (word) require(DiagnosticsEngine::boost_psi_from_kpa(*word * 0.1) >= 0);
}

void check_identifiers(const obd::elm327::ResponseLines& lines) {
  for (const auto& payload : DiagnosticsEngine::answer_payloads(lines)) require(!payload.empty());
  require(DiagnosticsEngine::dtc_count_from(lines) <= 0x7F);
  for (const auto& id : DiagnosticsEngine::calibration_ids_from(lines)) {
    require(!id.empty());
    for (const char c : id) require(printable(c));
  }
  if (const auto text = DiagnosticsEngine::printable_text_from(lines)) {
    require(!text->empty() && text->front() != ' ' && text->back() != ' ');
    for (const char c : *text) require(printable(c));
  }
  if (const auto date = DiagnosticsEngine::manufacturing_date_from(lines)) {
    require(date->size() >= 10 && (*date)[4] == '-');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto lines = fuzz::lines_of(text);

  check_dtcs(lines);
  check_pids(text, lines.front());
  check_mode22(lines);
  check_identifiers(lines);

  const auto vin = DiagnosticsEngine::decode_vin(text);
  if (size != 17) require(!vin);

  if (size >= 4) {
    const auto readiness = DiagnosticsEngine::readiness_from_bytes(data[0], data[1], data[2], data[3], 0);
    require(readiness.mil_on == ((data[0] & 0x80) != 0) && readiness.dtc_count == (data[0] & 0x7Fu));
  }
  return 0;
}
