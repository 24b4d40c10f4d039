/*
 * Tests OBDError and the Failure wrapper. For each kind it checks the message built from the
 * payload, the hint taken from the constructor or a default, the recoverable and hardware-check
 * flags, and the compact JSON text from obd_err_to_string. It also checks the named constructors
 * with their fixed hints, such as timeout choosing a hint by its target. Failure extends the same
 * accessors to OtherKind kinds and to free text.
 */
#include "obd/error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrune::obd {
namespace {

using K = OBDError::Kind;

// own_hint false means the kind ignores the passed hint and uses the default.
struct KindCase {
  K kind;
  // Messages use only the leading entries: PortOpenFailed and ModuleError show two, and later
  // entries, such as raw bytes, are kept but not shown.
  std::vector<std::string> payload;
  std::string message;
  bool own_hint;
  bool recoverable;
  bool needs_hardware_check;
};

// One row per kind in enum order. The test checks that each row index equals the enum value and
// that the row count equals kKindCount, so a new kind needs its row at the same position.
const std::vector<KindCase> kKindCases = {
    {K::AdapterNotFound, {}, "ELM327 adapter not found", true, false, true},
    {K::PortOpenFailed,
     {"/dev/ttyUSB0", "busy"},
     "Failed to open serial port: /dev/ttyUSB0",
     true,
     false,
     true},
    {K::ConnectionFailed, {"no answer"}, "Connection failed: no answer", true, false, false},
    {K::AdapterNotConnected, {}, "Adapter not connected", true, false, false},
    {K::AdapterDisconnected, {"cable"}, "Adapter disconnected during operation", true, false, true},
    {K::Timeout, {"7E0"}, "Timeout waiting for response from 7E0", true, true, false},
    {K::NoData, {"726"}, "No data received from module 726", true, true, false},
    {K::InvalidResponse, {"bad", "raw"}, "Invalid response: bad", true, false, false},
    {K::CommandFailed, {"ATZ", "?"}, "ELM327 command failed: ATZ", true, true, false},
    {K::ModuleNotResponding, {"BCM", "726"}, "Module BCM (726) not responding", true, false, false},
    {K::ModuleError,
     {"31", "Request out of range"},
     "Module error code: 0x31 - Request out of range",
     true,
     false,
     false},
    {K::VehicleNotDetected, {}, "Vehicle not detected", true, false, true},
    {K::IgnitionState, {"off"}, "Ignition state incorrect", true, false, false},
    {K::CanBusError, {"MS-CAN"}, "CAN bus error on MS-CAN", true, true, false},
    {K::InvalidVin, {"123"}, "Invalid VIN: 123", false, false, false},
    {K::ParseError, {"odd"}, "Data parsing failed: odd", false, false, false},
    {K::ProtocolError, {"frame"}, "Protocol error: frame", true, false, false},
    {K::BackupRequired, {}, "Backup required before write operation", true, false, false},
    {K::WriteFailed, {"DE01"}, "Write operation failed: DE01", true, false, false},
    {K::VerificationFailed,
     {"DE01 differs", "AA", "BB"},
     "Write verification failed: DE01 differs",
     true,
     false,
     false},
    {K::SecurityAccessDenied, {"7E0"}, "Security access denied for module 7E0", true, false, false},
    {K::ReadOnlyMode, {}, "Write operation not supported in read-only mode", true, false, false},
    {K::IoError, {"No such file or directory"}, "IO error: No such file or directory", false, false, false},
    {K::SerializationError, {"bad json"}, "Serialization error: bad json", false, false, false},
    {K::SerialPortError, {"Read error: x"}, "Serial port error: Read error: x", false, false, false},
    {K::ConnectionError, {"none"}, "Connection error: none", false, false, false},
};

TEST(OBDError, EveryKindHasItsMessageHintAndFlags) {
  ASSERT_EQ(kKindCases.size(), OBDError::kKindCount);
  for (std::size_t i = 0; i < kKindCases.size(); ++i) {
    const auto& c = kKindCases[i];
    SCOPED_TRACE(std::string(OBDError::kind_name(c.kind)));
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << "kinds keep their declared order";
    const OBDError error(c.kind, c.payload, "Do this.");
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.hint(), c.own_hint ? "Do this." : "Check adapter connection and try again.");
    EXPECT_EQ(error.recoverable(), c.recoverable);
    EXPECT_EQ(error.needs_hardware_check(), c.needs_hardware_check);

    // The JSON is parsed back so that its flags can be checked against the accessors.
    const auto object = nlohmann::ordered_json::parse(obd_err_to_string(error));
    EXPECT_EQ(object["recoverable"], c.recoverable);
    EXPECT_EQ(object["needsHardwareCheck"], c.needs_hardware_check);
  }
}

TEST(OBDError, TimeoutHintDependsOnTarget) {
  const std::string module_hint =
      "Module not responding. Ensure ignition is ON (engine can be OFF). Check that module is present in "
      "your "
      "vehicle.";
  const std::string comm_hint = "Communication timeout. Check adapter connection and vehicle ignition state.";
  // The lengths are asserted so that a silent edit to either expected string also fails here.
  ASSERT_EQ(module_hint.size(), 111u);
  ASSERT_EQ(comm_hint.size(), 75u);
  // Three-character addresses such as 7E0 and 726, and any target holding lower-case "module", get
  // the module hint. The four-digit 0100, an AT command, "Module BCM" and an empty target get the
  // communication hint.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7E0", module_hint}, {"726", module_hint}, {"the module BCM", module_hint},
      {"ATZ", comm_hint},   {"0100", comm_hint},  {"Module BCM", comm_hint},  // case-sensitive
      {"", comm_hint},
  };
  for (const auto& [target, hint] : cases) {
    const auto error = OBDError::timeout(target);
    EXPECT_EQ(error.kind(), K::Timeout);
    EXPECT_EQ(error.hint(), hint) << target;
    EXPECT_EQ(error.message(), "Timeout waiting for response from " + target);
  }
}

TEST(OBDError, ModuleErrorLooksUpTheNegativeResponseCode) {
  const std::string generic = "Module rejected the request. Check vehicle manual or contact support.";
  ASSERT_EQ(generic.size(), 69u);
  struct Case {
    std::string code, description, hint;
  };
  // The code is matched as text: "3", "123" and "" are unknown. The message still shows "0x" plus
  // the code as given. 10 and 78 have descriptions but only the generic hint.
  const std::vector<Case> cases = {
      {"10", "General reject", generic},
      {"21", "Busy, repeat request", "The module is busy; the request is repeated."},
      {"22", "Conditions not correct (ignition state, security, etc.)",
       "Check ignition state and that no active DTCs are preventing operation."},
      {"31", "Request out of range (invalid block number or data)",
       "Data format or block number is invalid for this module."},
      {"33", "Security access denied",
       "Module requires security access (seed/key). This may not be supported yet."},
      {"35", "Invalid key (security access)",
       "Module requires security access (seed/key). This may not be supported yet."},
      {"78", "Request correctly received, response pending", generic},
      {"7F", "Unknown error code", generic},
      {"", "Unknown error code", generic},
      {"123", "Unknown error code", generic},
      {"3", "Unknown error code", generic},
  };
  for (const auto& c : cases) {
    const auto error = OBDError::module_error(c.code);
    EXPECT_EQ(error.message(), "Module error code: 0x" + c.code + " - " + c.description) << c.code;
    EXPECT_EQ(error.hint(), c.hint) << c.code;
  }
}

TEST(OBDError, ConstructorsCarryTheirHints) {
  EXPECT_EQ(OBDError::no_data("726").hint(),
            "Module 726 may not be present in your vehicle, or ignition needs to be ON.");
  EXPECT_EQ(OBDError::no_data("726").message(), "No data received from module 726");
  const auto invalid = OBDError::invalid_response("AT command failed: ATZ", "?");
  EXPECT_EQ(invalid.message(), "Invalid response: AT command failed: ATZ");
  EXPECT_EQ(invalid.payload()[1], "?");
  EXPECT_EQ(invalid.hint(), "Adapter may be incompatible or malfunctioning. Try reconnecting.");
  EXPECT_EQ(OBDError::adapter_not_connected().hint(),
            "Click 'Connect Adapter' to establish connection first.");
  // The message uses the error_code's own message text.
  EXPECT_EQ(OBDError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
            "IO error: No such file or directory");
}

TEST(OBDError, ErrorObjectTextHasFourMembersInOrderAndIsCompact) {
  const auto text =
      obd_err_to_string(OBDError(K::PortOpenFailed, {"/dev/ttyUSB0", "Device or resource busy"},
                                 "Port is busy. Close FORScan or any other OBD software and try again."));
  // Exactly four members, with no spaces, in the order hint, message, needsHardwareCheck,
  // recoverable.
  EXPECT_EQ(
      text,
      R"({"hint":"Port is busy. Close FORScan or any other OBD software and try again.",)"
      R"("message":"Failed to open serial port: /dev/ttyUSB0","needsHardwareCheck":true,"recoverable":false})");

  // Quotes, control characters and invalid UTF-8 from an adapter still give valid JSON.
  const auto odd = obd_err_to_string(OBDError::invalid_response("say \"hi\"\r\n\xFF", ""));
  const auto parsed = nlohmann::json::parse(odd);
  // Only the first 27 characters are pinned. How the invalid \xFF byte comes out is left open.
  EXPECT_EQ(parsed["message"].get<std::string>().substr(0, 27), "Invalid response: say \"hi\"\r");
}

// A failure as it reaches the interface: an OBDError keeps its own message, hint and flags; a text
// of its own takes the kind's flags and, without a hint, the kind's usual one.
TEST(Failure, CarriesKindMessageHintAndFlags) {
  struct Case {
    Failure failure;
    std::string kind;
    std::string message;
    std::string hint;
    bool recoverable;
    bool needs_hardware_check;
  };
  // From an OBDError, a Failure keeps its message, hint and flags. From text, it takes the kind's
  // flags (CanBusError is recoverable) and, without a hint, the default. OtherKind kinds have
  // their own default hints and both flags false.
  const std::vector<Case> cases = {
      {OBDError::no_data("726"), "NoData", "No data received from module 726",
       "Module 726 may not be present in your vehicle, or ignition needs to be ON.", true, false},
      {OBDError(K::AdapterNotFound, {}, "Plug it in."), "AdapterNotFound", "ELM327 adapter not found",
       "Plug it in.", false, true},
      {OBDError::serial_port_error("gone"), "SerialPortError", "Serial port error: gone",
       std::string(OBDError::kDefaultHint), false, false},
      {Failure(K::CanBusError, "no bus"), "CanBusError", "no bus", std::string(OBDError::kDefaultHint), true,
       false},
      {Failure(K::AdapterNotConnected, "Safety manager not initialized. Connect adapter first.", "Connect."),
       "AdapterNotConnected", "Safety manager not initialized. Connect adapter first.", "Connect.", false,
       false},
      {Failure(OtherKind::InvalidArguments, "invalid args"), "InvalidArguments", "invalid args",
       "Check what was entered and try again.", false, false},
      {Failure(OtherKind::NotFound, "No interrupted write 1", "Look again."), "NotFound",
       "No interrupted write 1", "Look again.", false, false},
      {Failure(OtherKind::Internal, "Internal error"), "Internal", "Internal error",
       "Try again; if this keeps happening, restart Kestrune.", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.kind_name(), c.kind);
    EXPECT_EQ(c.failure.message(), c.message) << c.kind;
    EXPECT_EQ(c.failure.hint(), c.hint) << c.kind;
    EXPECT_EQ(c.failure.recoverable(), c.recoverable) << c.kind;
    EXPECT_EQ(c.failure.needs_hardware_check(), c.needs_hardware_check) << c.kind;
  }
  // is() matches OBDError kinds; an OtherKind failure never matches one.
  EXPECT_TRUE(Failure(OBDError::timeout("7E0")).is(K::Timeout));
  EXPECT_FALSE(Failure(OtherKind::NotFound, "x").is(K::Timeout));
}

}  // namespace
}  // namespace kestrune::obd
