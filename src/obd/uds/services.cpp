/*
 * Builds each UDS request as upper-case hex text by joining two-digit bytes, and recognises a
 * positive answer as a message that begins with the service byte plus 0x40 followed by the bytes
 * the module echoes, found through the answer's find. Identifiers come in as text and must decode
 * to exactly two bytes, or the request's answer can never be matched.
 */
#include "obd/uds/services.hpp"

#include "util/text.hpp"

namespace kestrune::obd::uds {

namespace {

// High nibble then low nibble, so 0x2E gives "2E"; every byte value maps to exactly two digits.
std::string two_hex(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

// Report DTCs by status mask (02), every status bit set (FF).
constexpr std::uint8_t kReportDtcByStatusMask = 0x02;
constexpr std::uint8_t kEveryStatusBit = 0xFF;
// Every group of codes, as a three-byte group.
constexpr std::string_view kAllGroups = "FFFFFF";
// Tester present with the answer asked for (sub-function 00).
constexpr std::uint8_t kAnswerWanted = 0x00;

}  // namespace

std::string session_control(Session session) {
  // Extended session gives "1003", default gives "1001".
  return two_hex(kDiagnosticSessionControl) + two_hex(static_cast<std::uint8_t>(session));
}

bool session_started(const elm327::AssembledAnswer& answer, Session session) {
  return answer.find({positive_response(kDiagnosticSessionControl), static_cast<std::uint8_t>(session)}) !=
         nullptr;
}

std::optional<std::chrono::milliseconds> announced_p2_star(const elm327::AssembledAnswer& answer) {
  // 50 <session> <P2 high> <P2 low> <P2* high> <P2* low>, P2* in units of 10 ms.
  for (const auto& m : answer.messages) {
    if (m.bytes.size() >= 6 && m.bytes[0] == positive_response(kDiagnosticSessionControl)) {
      // P2* sits big-endian in bytes 4 and 5: 01 F4 is 500 units, so 5000 ms. A zero value counts
      // as no announcement, and the search moves on to the next message.
      const unsigned units = static_cast<unsigned>(m.bytes[4]) << 8 | m.bytes[5];
      if (units > 0) return std::chrono::milliseconds(units * 10);
    }
  }
  return std::nullopt;
}

std::string tester_present() {
  return two_hex(kTesterPresent) + two_hex(kAnswerWanted);
}

std::string read_data_by_identifier(std::string_view did) {
  return two_hex(kReadDataByIdentifier) + std::string(did);
}

std::optional<std::array<std::uint8_t, 3>> read_data_echo(std::string_view did) {
  const auto id = util::parse_hex(did);
  // Anything but two bytes of hex yields no echo, so read_data_answer then answers nullptr.
  if (!id || id->size() != 2) return std::nullopt;
  return std::array<std::uint8_t, 3>{positive_response(kReadDataByIdentifier), (*id)[0], (*id)[1]};
}

const elm327::Message* read_data_answer(const elm327::AssembledAnswer& answer, std::string_view did) {
  const auto echo = read_data_echo(did);
  return echo ? answer.find(*echo) : nullptr;
}

// Neither `did` nor `data` is checked here; they go into the request exactly as given.
std::string write_data_by_identifier(std::string_view did, std::string_view data) {
  return two_hex(kWriteDataByIdentifier) + std::string(did) + std::string(data);
}

bool write_confirmed(const elm327::AssembledAnswer& answer, std::string_view did) {
  const auto id = util::parse_hex(did);
  // An identifier that is not two bytes never counts as confirmed.
  if (!id || id->size() != 2) return false;
  return answer.find({positive_response(kWriteDataByIdentifier), (*id)[0], (*id)[1]}) != nullptr;
}

std::string read_dtc_information() {
  return two_hex(kReadDtcInformation) + two_hex(kReportDtcByStatusMask) + two_hex(kEveryStatusBit);
}

bool reports_dtcs_by_status(std::span<const std::uint8_t> message) {
  // The length check comes first so that bytes 0 and 1 are only read when the three header bytes
  // are present.
  return message.size() >= kDtcReportHeaderBytes && message[0] == positive_response(kReadDtcInformation) &&
         message[1] == kReportDtcByStatusMask;
}

std::string clear_diagnostic_information() {
  return two_hex(kClearDiagnosticInformation) + std::string(kAllGroups);
}

bool diagnostic_information_cleared(const elm327::AssembledAnswer& answer) {
  return answer.find({positive_response(kClearDiagnosticInformation)}) != nullptr;
}

std::string as_built_did(std::uint8_t block) {
  return two_hex(kAsBuiltIdentifierHigh) + two_hex(block);
}

std::optional<std::uint8_t> as_built_block(std::string_view did) {
  const auto id = util::parse_hex(did);
  // Requires four characters, the DE high byte and a nonzero low byte, so DE00 is refused.
  if (did.size() != 4 || !id || (*id)[0] != kAsBuiltIdentifierHigh || (*id)[1] == 0) return std::nullopt;
  return (*id)[1];
}

}  // namespace kestrune::obd::uds
