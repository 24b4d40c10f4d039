// Trouble codes (SAE J2012 two-byte format), clearing them, and the freeze frame.
#include <algorithm>
#include <array>
#include <cstdio>

#include "obd/diagnostics/engine.hpp"
#include "obd/uds/services.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

constexpr unsigned kDtcAttempts = 3;

struct StatusService {
  DTCStatus status;
  std::string_view request;  // the OBD-II service that reads the codes
  std::uint8_t answer;       // its positive answer
};
constexpr std::array<StatusService, 3> kServices{{
    {DTCStatus::stored, "03", 0x43},
    {DTCStatus::pending, "07", 0x47},
    {DTCStatus::permanent, "0A", 0x4A},
}};

constexpr std::string_view kObdClear = "04";
constexpr std::uint8_t kObdClearAnswer = 0x44;
constexpr std::uint8_t kPendingBit = 0x04;
constexpr std::uint8_t kConfirmedBit = 0x08;

const StatusService& service_of(DTCStatus status) {
  return kServices[static_cast<std::size_t>(status)];
}

// Bits 7-6 of the first byte.
constexpr std::array<char, 4> kSystemLetters = {'P', 'C', 'B', 'U'};

// The five characters of a two-byte code: 01 23 is P0123, C1 00 is U0100.
std::string code_of(std::uint8_t a, std::uint8_t b) {
  char code[6];
  std::snprintf(code, sizeof code, "%c%d%X%02X", kSystemLetters[a >> 6], (a >> 4) & 0x3, a & 0x0F, b);
  return code;
}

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

std::vector<DTC> DiagnosticsEngine::parse_dtc_response(const elm327::AssembledAnswer& answer,
                                                       DTCStatus status) {
  std::vector<DTC> codes;
  const std::uint8_t header = service_of(status).answer;
  for (const auto& message : answer.messages) {
    const auto& b = message.bytes;
    if (b.empty() || b[0] != header) continue;
    // After the header, the count of codes; a message too long for one frame is padded, but
    // the assembler has cut it to its length already.
    for (std::size_t at = 2; at + 2 <= b.size(); at += 2) {
      if (b[at] == 0 && b[at + 1] == 0) continue;  // filler
      codes.push_back({code_of(b[at], b[at + 1]), status, std::nullopt});
    }
  }
  return codes;
}

std::vector<DTC> DiagnosticsEngine::parse_dtc_information(const elm327::AssembledAnswer& answer,
                                                          DTCStatus status) {
  std::vector<DTC> codes;
  if (status == DTCStatus::permanent) return codes;
  const std::uint8_t wanted = status == DTCStatus::stored ? kConfirmedBit : kPendingBit;
  for (const auto& message : answer.messages) {
    const auto& b = message.bytes;
    if (!uds::reports_dtcs_by_status(b)) continue;
    for (std::size_t at = uds::kDtcReportHeaderBytes; at + uds::kDtcRecordBytes <= b.size();
         at += uds::kDtcRecordBytes) {
      if ((b[at + 3] & wanted) == 0) continue;
      if (b[at] == 0 && b[at + 1] == 0) continue;  // no code
      // The code is its first two bytes; the failure type (the third) only says how it failed.
      DTC dtc{code_of(b[at], b[at + 1]), status, std::nullopt};
      if (std::find(codes.begin(), codes.end(), dtc) == codes.end()) codes.push_back(std::move(dtc));
    }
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

std::optional<DiagnosticsEngine::CodeService> DiagnosticsEngine::known_code_service(
    const std::string& address) {
  // What was learnt over an earlier link may be another vehicle's.
  if (adapter_->link_generation() != code_services_link_) return std::nullopt;
  const auto known = code_services_.find(util::to_upper(address));
  if (known == code_services_.end()) return std::nullopt;
  return known->second;
}

void DiagnosticsEngine::remember_code_service(const std::string& address, CodeService service) {
  if (adapter_->link_generation() != code_services_link_) {
    code_services_.clear();
    code_services_link_ = adapter_->link_generation();
  }
  code_services_[util::to_upper(address)] = service;
}

asio::awaitable<Result<std::pair<DiagnosticsEngine::CodeService, elm327::AssembledAnswer>>>
DiagnosticsEngine::code_request(const std::string& address, std::string obd, std::string uds,
                                bool obd_required) {
  using Answer = std::pair<CodeService, elm327::AssembledAnswer>;
  const auto known = known_code_service(address);
  if (known == CodeService::uds) {
    auto answer = co_await adapter_->request_module(address, std::move(uds), kDtcAttempts);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return Answer{CodeService::uds, std::move(answer->messages)};
  }

  auto lines = co_await adapter_->request_module(address, obd, kDtcAttempts);
  if (lines) {
    remember_code_service(address, CodeService::obd);
    co_return Answer{CodeService::obd, std::move(lines->messages)};
  }
  // A refusal is the module saying it does not offer the OBD-II service; nothing at all is
  // no module, which no other service would change.
  if (known == CodeService::obd || lines.error().kind() != OBDError::Kind::ModuleError)
    co_return std::unexpected(std::move(lines.error()));

  adapter_->trace("Module " + address + " refuses service " + obd + " (" + lines.error().message() +
                  "): trying the ISO 14229 service " + uds);
  auto records = co_await adapter_->request_module(address, uds, kDtcAttempts);
  if (!records) {
    adapter_->trace("Module " + address + " does not answer " + uds +
                    " either: " + records.error().message());
    // Its own refusal of the ISO 14229 service says more than that of a service it lacks.
    if (records.error().kind() == OBDError::Kind::ModuleError)
      co_return std::unexpected(std::move(records.error()));
    co_return std::unexpected(std::move(lines.error()));
  }
  // Some OBD-II modules lack an optional service (permanent codes came late): only the refusal
  // of a service every OBD-II module offers makes it a module of the other kind.
  if (obd_required) remember_code_service(address, CodeService::uds);
  co_return Answer{CodeService::uds, std::move(records->messages)};
}

asio::awaitable<Result<DTCResult>> DiagnosticsEngine::read_dtcs(std::string address, DTCStatus status) {
  if (co_await adapter_->serves_samples()) co_return mock_read_dtcs(address, status);
  DTCResult result{address, get_module_name(address), {}};
  // A module of the ISO 14229 kind keeps no permanent codes: there is nothing to ask it.
  if (status == DTCStatus::permanent && known_code_service(address) == CodeService::uds) co_return result;

  auto answer = co_await code_request(address, std::string(service_of(status).request),
                                      uds::read_dtc_information(), status != DTCStatus::permanent);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // clang 14 cannot capture a structured binding in a lambda: name them plainly.
  const CodeService service = answer->first;
  const auto& messages = answer->second;
  // Codes that did not all arrive are not a shorter list: a message cut before its length, or an
  // OBD answer whose count byte promises more codes than it carries.
  const std::uint8_t header = service_of(status).answer;
  const bool cut =
      std::any_of(messages.messages.begin(), messages.messages.end(), [&](const elm327::Message& m) {
        if (!m.complete) return true;
        const auto& b = m.bytes;
        return service == CodeService::obd && b.size() >= 2 && b[0] == header && b[1] > (b.size() - 2) / 2;
      });
  if (cut) {
    co_return std::unexpected(obd::OBDError::invalid_response(
        "The trouble codes of module " + address + " could not be read whole", ""));
  }
  if (service == CodeService::obd) {
    result.dtcs = parse_dtc_response(messages, status);
  } else {
    result.dtcs = parse_dtc_information(messages, status);
  }
  co_return result;
}

asio::awaitable<Result<bool>> DiagnosticsEngine::clear_dtcs(std::string address,
                                                            std::string_view confirmation_token) {
  if (confirmation_token != kClearDtcsConfirmation) {
    co_return std::unexpected(
        OBDError(OBDError::Kind::ConnectionError, {"Clear DTCs requires explicit confirmation token"}));
  }
  if (co_await adapter_->serves_samples()) co_return true;
  auto answer =
      co_await code_request(address, std::string(kObdClear), uds::clear_diagnostic_information(), true);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const auto& [service, messages] = *answer;
  // A module may answer something else than the positive response: it did not clear.
  if (service == CodeService::obd) co_return messages.find({kObdClearAnswer}) != nullptr;
  co_return uds::diagnostic_information_cleared(messages);
}

asio::awaitable<Result<double>> DiagnosticsEngine::read_freeze_pid(std::string_view pid,
                                                                   std::string_view frame) {
  const std::string request = "02" + std::string(pid) + std::string(frame);
  auto answer = co_await adapter_->request_module("7E0", request, 2);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto echo = util::parse_hex(request);
  if (!echo) co_return std::unexpected(OBDError::no_data(std::string(pid)));
  (*echo)[0] = 0x42;
  // The echo is 42, the PID and the frame number; a value needs at least one byte after it.
  const auto* message = answer->messages.find(*echo);
  if (message == nullptr || message->bytes.size() <= echo->size())
    co_return std::unexpected(OBDError::no_data(std::string(pid)));
  co_return decode_pid_value(pid, util::hex_compact(std::span(message->bytes).subspan(echo->size())));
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
