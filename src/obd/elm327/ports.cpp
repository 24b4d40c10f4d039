#include "obd/elm327/ports.hpp"

#include <array>
#include <cstdlib>

#include "obd/elm327/serial_stream.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

std::vector<PortInfo> parse_extra_ports(std::string_view value) {
  std::vector<PortInfo> ports;
  while (!value.empty()) {
    std::size_t end = value.find(':');
    if (value.starts_with(kTcpScheme)) {
      // tcp://host:port — the entry ends at the colon after the port number.
      const auto port_colon = value.find(':', kTcpScheme.size());
      end = port_colon == std::string_view::npos ? port_colon : value.find(':', port_colon + 1);
    }
    const auto entry = util::trim(value.substr(0, end));
    if (!entry.empty()) ports.push_back({std::string(entry), std::nullopt, std::nullopt, std::nullopt});
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return ports;
}

std::vector<PortInfo> extra_ports() {
  const char* extra = std::getenv("KESTRUNE_EXTRA_PORTS");
  return extra ? parse_extra_ports(extra) : std::vector<PortInfo>{};
}

Result<std::vector<PortInfo>> list_ports() {
  auto system = list_system_ports();
  if (!system) return system;
  // Ports the user named come first: they are where the adapter is, and whoever takes the
  // first listed port (the interface's automatic connection) must not wait out a built-in UART.
  auto ports = extra_ports();
  for (auto& port : *system) ports.push_back(std::move(port));
  return ports;
}

std::optional<std::string> choose_adapter_port(const std::vector<PortInfo>& ports,
                                               const std::vector<PortInfo>& designated) {
  static constexpr std::array<std::string_view, 4> kAdapterWords = {"elm", "obd", "ftdi", "ch340"};
  for (const auto& port : ports) {
    if (!port.manufacturer) continue;
    std::string lower = *port.manufacturer;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto word : kAdapterWords) {
      if (util::contains(lower, word)) return port.port_name;
    }
  }
  // A port the user named for the adapter beats a built-in UART that merely comes first.
  if (!designated.empty()) return designated.front().port_name;
  if (ports.empty()) return std::nullopt;
  return ports.front().port_name;
}

}  // namespace kestrune::obd::elm327
