#include "obd/elm327/ports.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "obd/elm327/serial_stream.hpp"
#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace {

// A text worth showing: present and not only blanks.
std::optional<std::string> shown(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view to_string(PortKind kind) {
  switch (kind) {
    case PortKind::usb:
      return "usb";
    case PortKind::bluetooth:
      return "bluetooth";
    case PortKind::wifi:
      return "wifi";
    case PortKind::serial:
      return "serial";
    case PortKind::pty:
      return "pty";
  }
  return "serial";
}

PortKind port_kind(std::string_view path, bool on_usb) {
  if (path.starts_with(kTcpScheme)) return PortKind::wifi;
  if (on_usb) return PortKind::usb;
  const auto name = path.substr(path.rfind('/') + 1);
  if (name.starts_with("rfcomm")) return PortKind::bluetooth;
  // Linux pty slaves live in /dev/pts; macOS names them /dev/ttys000 and on.
  if (path.starts_with("/dev/pts/") || path == "/dev/ptmx" ||
      (name.size() > 4 && name.starts_with("ttys") && std::isdigit(static_cast<unsigned char>(name[4])))) {
    return PortKind::pty;
  }
  // Named by hand, without the system's description: the driver's device names still tell.
  if (name.starts_with("ttyUSB") || name.starts_with("ttyACM") || util::contains(name, "usbserial") ||
      util::contains(name, "usbmodem")) {
    return PortKind::usb;
  }
  return PortKind::serial;
}

std::string kind_label(PortKind kind) {
  switch (kind) {
    case PortKind::usb:
      return "USB serial adapter";
    case PortKind::bluetooth:
      return "Bluetooth adapter";
    case PortKind::wifi:
      return "WiFi adapter";
    case PortKind::serial:
      return "Built-in serial port";
    case PortKind::pty:
      return "Virtual adapter (pseudo-terminal)";
  }
  return "Serial port";
}

std::string usb_label(const std::optional<std::string>& database_vendor,
                      const std::optional<std::string>& database_model,
                      const std::optional<std::string>& manufacturer,
                      const std::optional<std::string>& product) {
  // The database's names are the ones users know (cheap chips often carry no strings, or
  // "USB Serial"); a device's own string fills in for a name the database lacks.
  const auto vendor = shown(database_vendor) ? shown(database_vendor) : shown(manufacturer);
  const auto model = shown(database_model) ? shown(database_model) : shown(product);
  if (vendor && model) return model->starts_with(*vendor) ? *model : *vendor + " " + *model;
  if (model) return *model;
  if (vendor) return *vendor;
  return kind_label(PortKind::usb);
}

bool may_open(const std::string& path) {
  if (path.starts_with(kTcpScheme)) return true;
  if (::access(path.c_str(), R_OK | W_OK) == 0) return true;
  return errno != EACCES && errno != EPERM;
}

std::optional<DeviceGroup> device_group(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  DeviceGroup group{std::to_string(status.st_gid),
                    (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)};
  std::vector<char> buffer(4096);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    group.name = found->gr_name;
  }
  return group;
}

std::string permission_hint(std::string_view port, const std::optional<DeviceGroup>& group) {
  std::string hint = "Permission denied opening serial port. ";
  // Joining root's group to reach one device would hand out far more than the device.
  if (group && group->can_read_write && group->name != "root" && group->name != "0") {
    return hint + "Your user may not use " + std::string(port) + ", which belongs to the group '" +
           group->name + "'. Add your user to that group (sudo usermod -aG " + group->name +
           " $USER), then log out and log in again.";
  }
  return hint + "No group of users may use " + std::string(port) +
         ". Ask the administrator for access to it (for example a udev rule for the adapter), then plug the "
         "adapter in again.";
}

PortInfo describe_port(std::string name) {
  PortInfo info{std::move(name), std::nullopt, std::nullopt, std::nullopt};
  std::string resolved = info.port_name;
  if (!resolved.starts_with(kTcpScheme)) {
    // A link (the simulator's, a udev symlink such as /dev/obd-ch340) is named by its target.
    std::error_code ec;
    auto target = std::filesystem::canonical(resolved, ec);
    if (!ec) resolved = target.string();
  }
  info.kind = port_kind(resolved, false);
  info.label = kind_label(info.kind);
  info.accessible = may_open(info.port_name);
  return info;
}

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
  if (extra == nullptr) return {};
  auto ports = parse_extra_ports(extra);
  for (auto& port : ports) port = describe_port(std::move(port.port_name));
  return ports;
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
