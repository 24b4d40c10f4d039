#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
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

}  // namespace kestrune::obd
