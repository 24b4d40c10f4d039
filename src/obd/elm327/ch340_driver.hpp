#pragma once

// The USB-serial driver helper: whether the driver for the CH340 family of USB-serial chips
// (used by many low-cost adapters) or such a device is present, and handing the chip maker's
// installer to the system where one is needed (macOS).

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::obd::elm327::ch340 {

// A program's standard output, or the system's error text when it could not be started.
using ToolOutput = std::expected<std::string, std::string>;
// Runs a program with fixed arguments (never through a shell) and waits for it.
using ToolRunner = std::function<ToolOutput(const std::vector<std::string>& argv)>;
// Starts a program with fixed arguments without waiting for it.
using ToolStarter = std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)>;

ToolOutput run_tool(const std::vector<std::string>& argv);
std::expected<void, std::string> start_tool(const std::vector<std::string>& argv);

// Searched, in this order and case-sensitively, in the macOS device listing.
inline constexpr std::array<std::string_view, 4> kDeviceMarkers = {"cu.wch", "cu.usbserial", "tty.wch",
                                                                   "tty.usbserial"};
// Searched in the macOS lists of loaded kernel extensions and of system extensions.
inline constexpr std::array<std::string_view, 3> kDriverMarkers = {"ch34", "CH34", "wch"};

// The installer package, below the application's resource folder.
inline constexpr std::string_view kPackagePath = "resources/drivers/CH34xVCPDriver.pkg";

inline constexpr std::string_view kPackageMissing = "CH340 driver package not found in app bundle";
inline constexpr std::string_view kNothingToInstall =
    "The CH340 driver is part of the Linux kernel (module ch341): there is nothing to install. Plug the "
    "adapter in and it appears as a /dev/ttyUSB port.";

// The macOS check: the device listing ("ls /dev/"), then the loaded kernel extensions
// ("kextstat"), then the system extensions ("systemextensionsctl list"); the first that shows
// a marker answers true, and a later tool is not run. Only the listing must start: the other
// two answer false when they cannot.
std::expected<bool, std::string> check_with_tools(const ToolRunner& run);

// The Linux check, from the system's own state under `root` ("/" on a live system): a CH340
// family device on USB or a ttyUSB port bound to the ch341 driver, else the ch341 driver
// loaded, built into the kernel `kernel_release`, or installed as a module (which the system
// loads when such a device is plugged in).
bool check_linux(const std::filesystem::path& root, std::string_view kernel_release);

// The running kernel's release ("6.1.0-18-amd64").
std::string kernel_release();

// The application's resource folder: KESTRUNE_RESOURCE_DIR when set, else share/kestrune
// beside the folder of the program (/usr/bin/kestrune -> /usr/share/kestrune).
std::filesystem::path resource_dir_for(const char* override_dir, const std::filesystem::path& executable);
std::expected<std::filesystem::path, std::string> resource_dir();

// Hands the installer package below `resources` to the system's opener ("open <package>") when
// `opens_installers`; where the system has the driver already (Linux) it says so instead.
std::expected<void, std::string> install_package(const std::filesystem::path& resources,
                                                 const ToolStarter& start, bool opens_installers);

// The checks and the installer as this build's system has them.
std::expected<bool, std::string> check_driver();
std::expected<void, std::string> install_driver();

}  // namespace kestrune::obd::elm327::ch340
