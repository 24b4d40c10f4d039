#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace kestrune::obd {

// The one error type of the adapter link, the diagnostics and the coding safety layer.
// A plain value: moved to whoever handles it, never shared.
class OBDError {
 public:
  // Declared in a fixed order; the flag and message tables are indexed by it.
  enum class Kind : std::uint8_t {
    AdapterNotFound,
    PortOpenFailed,
    ConnectionFailed,
    AdapterNotConnected,
    AdapterDisconnected,
    Timeout,
    NoData,
    InvalidResponse,
    CommandFailed,
    ModuleNotResponding,
    ModuleError,
    VehicleNotDetected,
    IgnitionState,
    CanBusError,
    InvalidVin,
    ParseError,
    ProtocolError,
    BackupRequired,
    WriteFailed,
    VerificationFailed,
    SecurityAccessDenied,
    ReadOnlyMode,
    IoError,
    SerializationError,
    SerialPortError,
    ConnectionError,
  };
  static constexpr std::size_t kKindCount = 26;

  // The hint used for kinds that carry no hint of their own.
  static constexpr std::string_view kDefaultHint = "Check adapter connection and try again.";

  // `payload` holds the kind's texts in order (missing ones read as empty); `hint` is the
  // sentence chosen by the raiser, ignored for kinds without a hint of their own.
  OBDError(Kind kind, std::vector<std::string> payload = {}, std::string hint = {});

  // The constructors used throughout the adapter link.
  static OBDError timeout(std::string target);
  static OBDError no_data(std::string module);
  static OBDError invalid_response(std::string message, std::string raw);
  static OBDError module_error(std::string code);

  static OBDError adapter_not_connected();
  static OBDError serial_port_error(std::string text);
  static OBDError io_error(const std::error_code& error);
  static OBDError serialization_error(std::string_view what);

  Kind kind() const noexcept { return kind_; }
  const std::vector<std::string>& payload() const noexcept { return payload_; }
  std::string message() const;
  std::string hint() const;
  bool recoverable() const noexcept;
  bool needs_hardware_check() const noexcept;

  static std::string_view kind_name(Kind kind);

 private:
  Kind kind_;
  std::vector<std::string> payload_;
  std::string hint_;
};

template <typename T>
using Result = std::expected<T, OBDError>;

// The error object text sent to the interface: compact JSON with the members
// hint, message, needsHardwareCheck and recoverable, in that order.
std::string obd_err_to_string(OBDError error);

// Failures that are none of the table's kinds: what a call or a file named wrongly, what this
// build does not offer, and defects.
enum class OtherKind : std::uint8_t {
  InvalidArguments,  // a call's arguments (or the bridge message itself) are not acceptable
  UnknownCommand,    // no command of that name
  NotFound,          // a named backup file or interrupted-write record does not exist
  NotAvailable,      // a service this build or this system does not offer
  UpdateFailed,      // checking for, fetching or installing an update failed
  Internal,          // a defect: an exception where an error value was due
};

// The kind of any failure: one of the table's, or one of the others.
using ErrorKind = std::variant<OBDError::Kind, OtherKind>;

// The kind's name as the interface reads it: "NoData", "InvalidArguments".
std::string_view kind_name(const ErrorKind& kind);

// Any failure as it reaches the user: its kind, its message, the hint that says what to do, and
// the two flags of the error object. Made from an OBDError (message, hint and flags as the error
// gives them), or from a kind and a text of its own (the kind's flags; the hint given, else the
// kind's usual one).
class Failure {
 public:
  Failure(OBDError error);  // NOLINT(google-explicit-constructor): every OBDError is a failure
  Failure(ErrorKind kind, std::string message, std::string hint = {});

  const ErrorKind& kind() const noexcept { return kind_; }
  std::string_view kind_name() const { return obd::kind_name(kind_); }
  bool is(ErrorKind kind) const noexcept { return kind_ == kind; }
  const std::string& message() const noexcept { return message_; }
  const std::string& hint() const noexcept { return hint_; }
  bool recoverable() const noexcept { return recoverable_; }
  bool needs_hardware_check() const noexcept { return needs_hardware_check_; }

  bool operator==(const Failure&) const = default;

 private:
  ErrorKind kind_;
  std::string message_;
  std::string hint_;
  bool recoverable_ = false;
  bool needs_hardware_check_ = false;
};

// As a test or a log line shows it: "NoData: No data received from module 726".
std::ostream& operator<<(std::ostream& out, const Failure& failure);

}  // namespace kestrune::obd
