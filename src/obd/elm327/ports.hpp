#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obd/error.hpp"

namespace kestrune::obd::elm327 {

// The kind of link behind a port, as the user knows it.
enum class PortKind : std::uint8_t {
  usb,        // a USB-serial adapter
  bluetooth,  // an rfcomm link to a Bluetooth adapter
  wifi,       // a tcp://host:port address of a WiFi adapter
  serial,     // a serial port of the computer itself (/dev/ttyS*, a board's UART)
  pty,        // a pseudo-terminal: the simulator, or a program standing in for an adapter
};

std::string_view to_string(PortKind kind);

// One serial port as the operating system lists it; the USB texts are empty for ports that
// are not USB devices.
struct PortInfo {
  std::string port_name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;
  PortKind kind = PortKind::serial;
  // What to call the port: a USB adapter by its maker and product, anything else by its kind.
  std::string label{};
  // False when this user lacks the permission to open the device for reading and writing.
  bool accessible = true;

  bool operator==(const PortInfo&) const = default;
};

// The kind of a port from its path (symbolic links already resolved) and whether the system
// lists it below a USB device.
PortKind port_kind(std::string_view resolved_path, bool on_usb);

// The name of a USB adapter: the hardware database's vendor and model names when the system
// knows them, else the device's own manufacturer and product strings.
std::string usb_label(const std::optional<std::string>& database_vendor,
                      const std::optional<std::string>& database_model,
                      const std::optional<std::string>& manufacturer,
                      const std::optional<std::string>& product);

// The name of a port that is not a USB adapter (or one the system tells nothing about).
std::string kind_label(PortKind kind);

// Whether the permissions let this user open `path` for reading and writing. Only a refusal
// counts: a path that does not exist (yet) is not marked.
bool may_open(const std::string& path);

// The group a device belongs to, and whether that group may read and write it.
struct DeviceGroup {
  std::string name;
  bool can_read_write = false;
};

// The group of the device at `path` (links followed); nothing when the path cannot be read.
std::optional<DeviceGroup> device_group(const std::string& path);

// What a user must do about a port the system refused to open for lack of permission: join
// the device's group, or, when no ordinary group may use it, ask for access.
std::string permission_hint(std::string_view port, const std::optional<DeviceGroup>& group);

// Kind, label and access of a port known only by its name (one of KESTRUNE_EXTRA_PORTS).
PortInfo describe_port(std::string name);

// The system's serial ports in the order it reports them, then those named in
// KESTRUNE_EXTRA_PORTS (colon-separated device paths or tcp://host:port addresses).
Result<std::vector<PortInfo>> list_ports();

// The ports the operating system reports (libudev on Linux).
Result<std::vector<PortInfo>> list_system_ports();

// Splits a KESTRUNE_EXTRA_PORTS value into ports. "tcp://host:port" keeps its colons.
std::vector<PortInfo> parse_extra_ports(std::string_view value);

// The ports named in KESTRUNE_EXTRA_PORTS.
std::vector<PortInfo> extra_ports();

// The port most likely to carry the adapter: the first whose manufacturer names an OBD
// adapter or a USB-serial chip used by them, else the first port the user named as an
// adapter (`designated`), else the first port; empty when there is none.
std::optional<std::string> choose_adapter_port(const std::vector<PortInfo>& ports,
                                               const std::vector<PortInfo>& designated = {});

}  // namespace kestrune::obd::elm327
