// Serial port listing through libudev.
#include <libudev.h>

#include <memory>
#include <string_view>

#include "obd/elm327/ports.hpp"

namespace kestrune::obd::elm327 {

namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::optional<std::string> attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> property(udev_device* device, const char* name) {
  const char* value = udev_device_get_property_value(device, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Bluetooth rfcomm links are virtual devices, like consoles, but they do lead to an adapter.
bool is_rfcomm(udev_device* device) {
  const char* name = udev_device_get_sysname(device);
  return name != nullptr && std::string_view(name).starts_with("rfcomm");
}

}  // namespace

Result<std::vector<PortInfo>> list_system_ports() {
  UdevPtr<udev> context(udev_new());
  if (!context) return std::unexpected(OBDError::serial_port_error("udev is not available"));
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    return std::unexpected(OBDError::serial_port_error("cannot enumerate tty devices"));
  }

  std::vector<PortInfo> ports;
  for (auto* entry = udev_enumerate_get_list_entry(enumerate.get()); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    const char* node = udev_device_get_devnode(device.get());
    if (node == nullptr) continue;
    // Virtual consoles and pseudo-terminals have no parent device with a driver; real
    // serial hardware (USB, PCI, platform UARTs) does.
    udev_device* parent = udev_device_get_parent(device.get());
    const bool hardware = parent != nullptr && udev_device_get_driver(parent) != nullptr;
    if (!hardware && !is_rfcomm(device.get())) continue;
    // The legacy 8250 driver registers ports whether or not a UART is there; an absent
    // one reports type 0.
    if (hardware && std::string_view(udev_device_get_driver(parent)) == "serial8250" &&
        attribute(device.get(), "type") == "0") {
      continue;
    }

    PortInfo info{node, std::nullopt, std::nullopt, std::nullopt};
    // Borrowed from `device`; released with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
    info.kind = port_kind(node, usb != nullptr);
    if (usb != nullptr) {
      info.manufacturer = attribute(usb, "manufacturer");
      info.product = attribute(usb, "product");
      info.serial_number = attribute(usb, "serial");
      // udev's hardware database names the chip even when the device itself carries no strings.
      const auto database = [&](const char* name) {
        auto value = property(device.get(), name);
        return value ? value : property(usb, name);
      };
      info.label = usb_label(database("ID_VENDOR_FROM_DATABASE"), database("ID_MODEL_FROM_DATABASE"),
                             info.manufacturer, info.product);
    } else {
      info.label = kind_label(info.kind);
    }
    info.accessible = may_open(info.port_name);
    ports.push_back(std::move(info));
  }
  return ports;
}

}  // namespace kestrune::obd::elm327
