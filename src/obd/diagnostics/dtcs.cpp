// Trouble codes (SAE J2012 two-byte format), clearing them, and the freeze frame.
#include <array>
#include <cstdio>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

constexpr unsigned kDtcAttempts = 3;

struct StatusService {
  DTCStatus status;
  std::string_view request;  // the OBD-II service that reads the codes
  std::string_view header;   // its positive answer
};
constexpr std::array<StatusService, 3> kServices{{
    {DTCStatus::stored, "03", "43"},
    {DTCStatus::pending, "07", "47"},
    {DTCStatus::permanent, "0A", "4A"},
}};

const StatusService& service_of(DTCStatus status) {
  return kServices[static_cast<std::size_t>(status)];
}

// Bits 7-6 of the first byte.
constexpr std::array<char, 4> kSystemLetters = {'P', 'C', 'B', 'U'};

struct SampleCodes {
  std::string_view address;
  std::vector<std::string_view> codes;
};

// Freeze-frame PIDs in reading order, and where each value goes.
struct FreezeField {
  std::string_view pid;
  std::optional<double> FreezeFrameData::*field;
};
constexpr std::array<FreezeField, 11> kFreezeFields{{
    {"0C", &FreezeFrameData::rpm},
    {"0D", &FreezeFrameData::speed},
    {"05", &FreezeFrameData::coolant_temp},
    {"04", &FreezeFrameData::engine_load},
    {"06", &FreezeFrameData::fuel_trim_short},
    {"07", &FreezeFrameData::fuel_trim_long},
    {"0B", &FreezeFrameData::intake_pressure},
    {"0E", &FreezeFrameData::timing_advance},
    {"0F", &FreezeFrameData::intake_temp},
    {"10", &FreezeFrameData::maf_rate},
    {"11", &FreezeFrameData::throttle_position},
}};

}  // namespace

std::vector<DTC> DiagnosticsEngine::parse_dtc_response(const elm327::ResponseLines& lines, DTCStatus status) {
  std::string text;
  for (const auto& line : lines) {
    for (const char c : line) {
      if (!std::isspace(static_cast<unsigned char>(c))) text.push_back(c);
    }
  }
  text = util::to_upper(text);
  std::vector<DTC> codes;
  if (text.size() < 4 || !text.starts_with(service_of(status).header)) return codes;

  for (std::size_t at = 4; at + 4 <= text.size(); at += 4) {
    const std::string_view group = std::string_view(text).substr(at, 4);
    if (group == "0000") continue;  // filler
    const auto bytes = util::parse_hex(group);
    if (!bytes) continue;
    const std::uint8_t a = (*bytes)[0], b = (*bytes)[1];
    char code[6];
    std::snprintf(code, sizeof code, "%c%d%X%02X", kSystemLetters[a >> 6], (a >> 4) & 0x3, a & 0x0F, b);
    codes.push_back({code, status, std::nullopt});
  }
  return codes;
}

DTCResult DiagnosticsEngine::mock_read_dtcs(const std::string& address, DTCStatus status) {
  static const std::vector<SampleCodes> kSamples = {
      {"7E0", {"P0300", "P0174"}}, {"726", {"B1081"}}, {"7D0", {"U0100"}}};
  DTCResult result{address, get_module_name(address), {}};
  if (status == DTCStatus::permanent) return result;
  for (const auto& sample : kSamples) {
    if (sample.address != address) continue;
    for (const auto code : sample.codes) result.dtcs.push_back({std::string(code), status, std::nullopt});
  }
  return result;
}

asio::awaitable<Result<DTCResult>> DiagnosticsEngine::read_dtcs(std::string address, DTCStatus status) {
  if (!co_await adapter_->is_connected()) co_return mock_read_dtcs(address, status);
  auto lines =
      co_await adapter_->send_can_frame(address, std::string(service_of(status).request), kDtcAttempts);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  co_return DTCResult{address, get_module_name(address), parse_dtc_response(*lines, status)};
}

asio::awaitable<Result<bool>> DiagnosticsEngine::clear_dtcs(std::string address,
                                                            std::string_view confirmation_token) {
  if (confirmation_token != kClearDtcsConfirmation) {
    co_return std::unexpected(
        OBDError(OBDError::Kind::ConnectionError, {"Clear DTCs requires explicit confirmation token"}));
  }
  if (!co_await adapter_->is_connected()) co_return true;
  auto lines = co_await adapter_->send_can_frame(address, "04", kDtcAttempts);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  co_return std::any_of(lines->begin(), lines->end(),
                        [](const std::string& l) { return util::contains(l, "44"); });
}

asio::awaitable<Result<double>> DiagnosticsEngine::read_freeze_pid(std::string_view pid,
                                                                   std::string_view frame) {
  auto lines = co_await adapter_->send_can_frame("7E0", "02" + std::string(pid) + std::string(frame), 2);
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  std::string line = lines->empty() ? std::string() : lines->front();
  std::erase(line, ' ');
  if (line.size() <= 7) co_return std::unexpected(OBDError::no_data(std::string(pid)));
  co_return decode_pid_value(pid, std::string_view(line).substr(6));
}

asio::awaitable<FreezeFrameData> DiagnosticsEngine::read_freeze_frame(std::string dtc_code) {
  FreezeFrameData frame;
  frame.dtc_code = std::move(dtc_code);
  for (const auto& [pid, field] : kFreezeFields) {
    const auto value = co_await read_freeze_pid(pid, "00");
    if (value) frame.*field = *value;
  }
  co_return frame;
}

}  // namespace kestrune::obd::diagnostics
