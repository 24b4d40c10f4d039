#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obd/error.hpp"

namespace kestrune::obd::elm327 {

// One serial port as the operating system lists it; the USB texts are empty for ports that
// are not USB devices.
struct PortInfo {
  std::string port_name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;

  bool operator==(const PortInfo&) const = default;
};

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
