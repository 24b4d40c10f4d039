#pragma once

// The ISO 14229 (UDS) services the core speaks, each in one place: the request as the link sends
// it (upper-case hex text, "22DE01") and what makes an answer its positive one. Nothing here
// talks to the adapter; the link carries the requests (ELM327Adapter::request_module and kin)
// and judges refusals, "response pending" included, for every service alike.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "obd/elm327/response.hpp"

namespace kestrune::obd::uds {

// Service identifiers.
inline constexpr std::uint8_t kDiagnosticSessionControl = 0x10;
inline constexpr std::uint8_t kClearDiagnosticInformation = 0x14;
inline constexpr std::uint8_t kReadDtcInformation = 0x19;
inline constexpr std::uint8_t kReadDataByIdentifier = 0x22;
inline constexpr std::uint8_t kWriteDataByIdentifier = 0x2E;
inline constexpr std::uint8_t kTesterPresent = 0x3E;

// A negative answer: 7F, the refused service, the reason.
inline constexpr std::uint8_t kNegativeResponse = 0x7F;
// The reason that is no refusal: "busy, the answer follows".
inline constexpr std::uint8_t kResponsePending = 0x78;

// The first byte of a service's positive answer.
constexpr std::uint8_t positive_response(std::uint8_t sid) {
  return static_cast<std::uint8_t>(sid + 0x40);
}

// --- Diagnostic session control (10) ----------------------------------------------------------

enum class Session : std::uint8_t { default_session = 0x01, extended_session = 0x03 };

std::string session_control(Session session);
// Whether the answer holds the module's word that it is in `session` (50 xx), even after a
// "response pending".
bool session_started(const elm327::AssembledAnswer& answer, Session session);
// The P2* a session answer (50 xx ...) announces, if it does: how long the module may take to
// give its final answer after a "response pending".
std::optional<std::chrono::milliseconds> announced_p2_star(const elm327::AssembledAnswer& answer);

// --- Tester present (3E) ----------------------------------------------------------------------

// Keeps a non-default session open; the module answers it (7E 00).
std::string tester_present();

// --- Read and write data by identifier (22, 2E) -------------------------------------------------

// `did` is the identifier as four hex digits ("F190", "DE01"); either letter case.
std::string read_data_by_identifier(std::string_view did);
// The bytes a positive answer to reading `did` begins with: 62 and the identifier; nothing when
// `did` is not two bytes of hex.
std::optional<std::array<std::uint8_t, 3>> read_data_echo(std::string_view did);
// The message of the answer that is the positive answer to reading `did`; its data follows the
// three bytes of read_data_echo.
const elm327::Message* read_data_answer(const elm327::AssembledAnswer& answer, std::string_view did);

// `data` is sent as given: hex text without spaces.
std::string write_data_by_identifier(std::string_view did, std::string_view data);
// Whether the answer holds the module's confirmation of a write of `did` (6E and the identifier),
// even after a "response pending".
bool write_confirmed(const elm327::AssembledAnswer& answer, std::string_view did);

// --- Trouble codes (19, 14) -----------------------------------------------------------------

// Read DTC information: report DTCs by status mask, with every status bit.
std::string read_dtc_information();
// Whether a message is a positive answer to that request: 59 02, the status availability mask,
// then four bytes per code (three of the code, one of its status).
bool reports_dtcs_by_status(std::span<const std::uint8_t> message);
inline constexpr std::size_t kDtcReportHeaderBytes = 3;
inline constexpr std::size_t kDtcRecordBytes = 4;

// Clear diagnostic information of all groups.
std::string clear_diagnostic_information();
bool diagnostic_information_cleared(const elm327::AssembledAnswer& answer);

// --- As-Built blocks ------------------------------------------------------------------------

// A module's As-Built blocks are its identifiers DE01 to DEFF.
inline constexpr std::uint8_t kAsBuiltIdentifierHigh = 0xDE;
// "DE01" for block 1.
std::string as_built_did(std::uint8_t block);
// The block an identifier names ("DE2A", either letter case): nothing for any other identifier,
// DE00 included.
std::optional<std::uint8_t> as_built_block(std::string_view did);

}  // namespace kestrune::obd::uds
