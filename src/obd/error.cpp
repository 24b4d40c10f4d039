/*
 * Turns error kinds into the texts and flags shown to the user, driven by constant tables indexed
 * by kind. An OBDError keeps its kind, payload texts and hint; its kind's row fixes how many
 * payload texts are kept, whether the given hint survives, and the recoverable and hardware-check
 * flags. message() fills the row's "{n}" placeholders from the payload, and module_error looks its
 * code up in a table of negative responses. Failure copies the finished texts and flags out of an
 * OBDError, or builds them from an ErrorKind variant that is either a table kind or an OtherKind,
 * with default hints.
 */
#include "obd/error.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <ostream>

namespace kestrune::obd {

namespace {

// One row per OBDError::Kind in enum order, since info() indexes the table by the enum's value;
// own_hint false makes hint() return kDefaultHint whatever was passed in.
struct KindInfo {
  std::string_view name;
  // A placeholder is a single digit between braces, so at most ten payload texts can be
  // referenced.
  std::string_view message;  // "{0}", "{1}" stand for the payload texts
  std::size_t payload_size;
  bool own_hint;
  bool recoverable;
  bool needs_hardware_check;
};

using K = OBDError::Kind;

constexpr std::array<KindInfo, OBDError::kKindCount> kKinds{{
    {"AdapterNotFound", "ELM327 adapter not found", 0, true, false, true},
    {"PortOpenFailed", "Failed to open serial port: {0}", 2, true, false, true},
    {"ConnectionFailed", "Connection failed: {0}", 1, true, false, false},
    {"AdapterNotConnected", "Adapter not connected", 0, true, false, false},
    {"AdapterDisconnected", "Adapter disconnected during operation", 1, true, false, true},
    {"Timeout", "Timeout waiting for response from {0}", 1, true, true, false},
    {"NoData", "No data received from module {0}", 1, true, true, false},
    {"InvalidResponse", "Invalid response: {0}", 2, true, false, false},
    {"CommandFailed", "ELM327 command failed: {0}", 2, true, true, false},
    {"ModuleNotResponding", "Module {0} ({1}) not responding", 2, true, false, false},
    {"ModuleError", "Module error code: 0x{0} - {1}", 2, true, false, false},
    {"VehicleNotDetected", "Vehicle not detected", 0, true, false, true},
    {"IgnitionState", "Ignition state incorrect", 1, true, false, false},
    {"CanBusError", "CAN bus error on {0}", 1, true, true, false},
    {"InvalidVin", "Invalid VIN: {0}", 1, false, false, false},
    {"ParseError", "Data parsing failed: {0}", 1, false, false, false},
    {"ProtocolError", "Protocol error: {0}", 1, true, false, false},
    {"BackupRequired", "Backup required before write operation", 0, true, false, false},
    {"WriteFailed", "Write operation failed: {0}", 1, true, false, false},
    {"VerificationFailed", "Write verification failed: {0}", 3, true, false, false},
    {"SecurityAccessDenied", "Security access denied for module {0}", 1, true, false, false},
    {"ReadOnlyMode", "Write operation not supported in read-only mode", 0, true, false, false},
    {"IoError", "IO error: {0}", 1, false, false, false},
    {"SerializationError", "Serialization error: {0}", 1, false, false, false},
    {"SerialPortError", "Serial port error: {0}", 1, false, false, false},
    {"ConnectionError", "Connection error: {0}", 1, false, false, false},
}};

// The kind must be a valid enumerator; its value is used directly as the index.
const KindInfo& info(K kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

struct NegativeResponse {
  std::string_view code;
  std::string_view description;
  // An empty hint keeps kGenericModuleHint.
  std::string_view hint;  // empty: the generic hint
};

constexpr std::string_view kGenericModuleHint =
    "Module rejected the request. Check vehicle manual or contact support.";
constexpr std::string_view kSecurityHint =
    "Module requires security access (seed/key). This may not be supported yet.";

// Codes are compared as exact text, so a code absent from this table becomes "Unknown error code"
// with the generic hint.
constexpr std::array<NegativeResponse, 16> kNegativeResponses{{
    {"10", "General reject", {}},
    {"11", "Service not supported", {}},
    {"12", "Sub-function not supported", {}},
    {"13", "Incorrect message length or format", {}},
    {"21", "Busy, repeat request", "The module is busy; the request is repeated."},
    {"22", "Conditions not correct (ignition state, security, etc.)",
     "Check ignition state and that no active DTCs are preventing operation."},
    {"31", "Request out of range (invalid block number or data)",
     "Data format or block number is invalid for this module."},
    {"33", "Security access denied", kSecurityHint},
    {"35", "Invalid key (security access)", kSecurityHint},
    {"36", "Exceeded number of attempts (security)", {}},
    {"37", "Required time delay not expired", {}},
    {"70", "Upload/download not accepted", {}},
    {"71", "Transfer data suspended", {}},
    {"72", "General programming failure", {}},
    {"73", "Wrong block sequence counter", {}},
    {"78", "Request correctly received, response pending", {}},
}};

struct OtherKindInfo {
  std::string_view name;
  std::string_view hint;  // when the raiser gives none
};

// Rows follow OtherKind's enum order, as the info overload below indexes by its value.
constexpr std::array<OtherKindInfo, 6> kOtherKinds{{
    {"InvalidArguments", "Check what was entered and try again."},
    {"UnknownCommand", "Reload the page; if this keeps happening, update Kestrune."},
    {"NotFound", "Refresh the list and choose again."},
    {"NotAvailable", "This is not available on this system."},
    {"UpdateFailed", "Check the internet connection and try again later."},
    {"Internal", "Try again; if this keeps happening, restart Kestrune."},
}};

const OtherKindInfo& info(OtherKind kind) {
  return kOtherKinds[static_cast<std::size_t>(kind)];
}

}  // namespace

OBDError::OBDError(Kind kind, std::vector<std::string> payload, std::string hint)
    : kind_(kind), payload_(std::move(payload)), hint_(std::move(hint)) {
  // Resizing makes the payload exactly the length the row names: extra texts are dropped and
  // missing ones become empty strings, so message() always indexes valid entries;
  // VerificationFailed given one text gets two empty ones.
  payload_.resize(info(kind).payload_size);
  if (!info(kind).own_hint) hint_.clear();
}

OBDError OBDError::timeout(std::string target) {
  // A target that mentions "module" or starts with '7', such as "7E0", gets the module hint;
  // anything else gets the adapter hint.
  const bool module_target = target.find("module") != std::string::npos || target.starts_with('7');
  std::string hint =
      module_target
          ? "Module not responding. Ensure ignition is ON (engine can be OFF). Check that module is "
            "present in your vehicle."
          : "Communication timeout. Check adapter connection and vehicle ignition state.";
  return OBDError(Kind::Timeout, {std::move(target)}, std::move(hint));
}

OBDError OBDError::no_data(std::string module) {
  std::string hint = "Module " + module + " may not be present in your vehicle, or ignition needs to be ON.";
  return OBDError(Kind::NoData, {std::move(module)}, std::move(hint));
}

OBDError OBDError::invalid_response(std::string message, std::string raw) {
  return OBDError(Kind::InvalidResponse, {std::move(message), std::move(raw)},
                  "Adapter may be incompatible or malfunctioning. Try reconnecting.");
}

// Lookup example: "21" gives "Busy, repeat request" with its own hint; "22" gets its own hint;
// "10" has an empty table hint and so keeps the generic one.
OBDError OBDError::module_error(std::string code) {
  std::string_view description = "Unknown error code";
  std::string_view hint = kGenericModuleHint;
  for (const auto& nrc : kNegativeResponses) {
    if (nrc.code == code) {
      description = nrc.description;
      if (!nrc.hint.empty()) hint = nrc.hint;
      break;
    }
  }
  return OBDError(Kind::ModuleError, {std::move(code), std::string(description)}, std::string(hint));
}

OBDError OBDError::adapter_not_connected() {
  return OBDError(Kind::AdapterNotConnected, {}, "Click 'Connect Adapter' to establish connection first.");
}

OBDError OBDError::serial_port_error(std::string text) {
  // No hint is passed; SerialPortError does not keep its own hint, so hint() gives kDefaultHint.
  return OBDError(Kind::SerialPortError, {std::move(text)});
}

OBDError OBDError::io_error(const std::error_code& error) {
  return OBDError(Kind::IoError, {error.message()});
}

OBDError OBDError::serialization_error(std::string_view what) {
  return OBDError(Kind::SerializationError, {std::string(what)});
}

std::string OBDError::message() const {
  const std::string_view pattern = info(kind_).message;
  std::string out;
  out.reserve(pattern.size() + 32);
  // Each "{d}" is replaced by payload_[d] and the index jumps past the digit and brace:
  // ModuleNotResponding with {"7E0", "PCM"} gives "Module 7E0 (PCM) not responding".
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      out += payload_[static_cast<std::size_t>(pattern[i + 1] - '0')];
      i += 2;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

std::string OBDError::hint() const {
  return info(kind_).own_hint ? hint_ : std::string(kDefaultHint);
}

bool OBDError::recoverable() const noexcept {
  return info(kind_).recoverable;
}

bool OBDError::needs_hardware_check() const noexcept {
  return info(kind_).needs_hardware_check;
}

std::string_view OBDError::kind_name(Kind kind) {
  return info(kind).name;
}

std::string obd_err_to_string(OBDError error) {
  // ordered_json keeps insertion order, so the keys come out in the order written; dump(-1)
  // produces one compact line.
  nlohmann::ordered_json object;
  object["hint"] = error.hint();
  object["message"] = error.message();
  object["needsHardwareCheck"] = error.needs_hardware_check();
  object["recoverable"] = error.recoverable();
  // Texts from the adapter may hold invalid UTF-8; replace it rather than fail.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string_view kind_name(const ErrorKind& kind) {
  // std::visit calls the info overload matching the variant's alternative, OBDError::Kind or
  // OtherKind.
  return std::visit([](auto k) { return info(k).name; }, kind);
}

// The texts and flags are computed once here, so the Failure no longer refers to the OBDError or
// its payload.
Failure::Failure(OBDError error)
    : kind_(error.kind()),
      message_(error.message()),
      hint_(error.hint()),
      recoverable_(error.recoverable()),
      needs_hardware_check_(error.needs_hardware_check()) {}

// Only table kinds take their flags from the table; for either alternative an empty hint falls
// back, to kDefaultHint for table kinds and to the row hint for OtherKind.
Failure::Failure(ErrorKind kind, std::string message, std::string hint)
    : kind_(kind), message_(std::move(message)), hint_(std::move(hint)) {
  if (const auto* table = std::get_if<OBDError::Kind>(&kind_)) {
    recoverable_ = info(*table).recoverable;
    needs_hardware_check_ = info(*table).needs_hardware_check;
    if (hint_.empty()) hint_ = OBDError::kDefaultHint;
  } else if (hint_.empty()) {
    hint_ = info(std::get<OtherKind>(kind_)).hint;
  }
}

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
  // Writes "Kind: message", for example "Timeout: Timeout waiting for response from 7E0".
  return out << failure.kind_name() << ": " << failure.message();
}

}  // namespace kestrune::obd
