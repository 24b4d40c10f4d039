// What the port list says of each port: its kind, its name for the user, and whether this user
// may open it; and what a refused open tells the user to do.
#include "obd/elm327/ports.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/command_harness.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune::obd::elm327 {
namespace {

namespace fs = std::filesystem;

TEST(PortKind, FollowsThePathAndTheUsbParent) {
  struct Case {
    std::string path;
    bool on_usb;
    PortKind kind;
  };
  const std::vector<Case> cases = {
      {"/dev/ttyUSB0", true, PortKind::usb},
      {"/dev/ttyACM0", true, PortKind::usb},
      // Named by hand (no system description): the driver's device names still tell.
      {"/dev/ttyUSB1", false, PortKind::usb},
      {"/dev/cu.usbserial-1420", false, PortKind::usb},
      {"/dev/rfcomm0", false, PortKind::bluetooth},
      {"tcp://192.168.0.10:35000", false, PortKind::wifi},
      {"/dev/ttyS0", false, PortKind::serial},
      {"/dev/ttyAMA0", false, PortKind::serial},
      {"/dev/pts/4", false, PortKind::pty},
      {"/dev/ttys004", false, PortKind::pty},
      {"/dev/ttys", false, PortKind::serial},
  };
  for (const auto& c : cases) EXPECT_EQ(port_kind(c.path, c.on_usb), c.kind) << c.path;
}

TEST(PortLabel, UsbAdaptersByMakerAndProductOthersByKind) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt db_vendor, db_model, manufacturer, product;
    std::string label;
  };
  // usb_label prefers the database's vendor and model, uses the database vendor where the
  // manufacturer is missing, and joins manufacturer and product unless the product already starts
  // with the manufacturer. It trims blanks and falls back to "USB serial adapter" when every field
  // is missing, empty or blank.
  const std::vector<Case> cases = {
      // A CH340 carries no manufacturer string and a bare product: the database knows better.
      {"QinHeng Electronics", "CH340 serial converter", std::nullopt, "USB Serial",
       "QinHeng Electronics CH340 serial converter"},
      {std::nullopt, std::nullopt, "FTDI", "FT232R USB UART", "FTDI FT232R USB UART"},
      {"QinHeng Electronics", std::nullopt, std::nullopt, "USB Serial", "QinHeng Electronics USB Serial"},
      {std::nullopt, std::nullopt, "OBDLink", "OBDLink SX", "OBDLink SX"},
      {std::nullopt, std::nullopt, std::nullopt, "CP2102 USB to UART", "CP2102 USB to UART"},
      {std::nullopt, std::nullopt, " Prolific ", std::nullopt, "Prolific"},
      {std::nullopt, "", "  ", std::nullopt, "USB serial adapter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usb_label(c.db_vendor, c.db_model, c.manufacturer, c.product), c.label) << c.label;
  }

  // Ports that are not USB get a fixed label for their kind.
  const std::vector<std::pair<PortKind, std::string>> kinds = {
      {PortKind::bluetooth, "Bluetooth adapter"},
      {PortKind::wifi, "WiFi adapter"},
      {PortKind::serial, "Built-in serial port"},
      {PortKind::pty, "Virtual adapter (pseudo-terminal)"},
  };
  for (const auto& [kind, label] : kinds) EXPECT_EQ(kind_label(kind), label) << to_string(kind);
}

TEST(DescribePort, NamesAPortTheUserAddedByWhatItLeadsTo) {
  // The simulator's way in: a link to a pseudo-terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  test::TempDataDir dir;
  const fs::path link = dir.root() / "sim";
  fs::create_symlink(::ptsname(master), link);

  // describe_port keeps the name as given but judges the kind by where the link leads, not by the
  // link's own name.
  const auto pty = describe_port(link.string());
  EXPECT_EQ(pty.port_name, link.string());
  EXPECT_EQ(pty.kind, PortKind::pty);
  EXPECT_EQ(pty.label, "Virtual adapter (pseudo-terminal)");
  EXPECT_TRUE(pty.accessible);
  // No manufacturer is reported for a port that is not USB.
  EXPECT_FALSE(pty.manufacturer);
  ::close(master);

  const auto wifi = describe_port("tcp://192.168.0.10:35000");
  EXPECT_EQ(wifi.kind, PortKind::wifi);
  EXPECT_EQ(wifi.label, "WiFi adapter");
  EXPECT_TRUE(wifi.accessible);

  // Not there (yet): nothing to say about permissions.
  EXPECT_TRUE(describe_port("/dev/kestrune-none").accessible);
}

TEST(DescribePort, MarksADeviceTheUserMayNotOpen) {
  // Root is not held back by permission bits, so the check below could not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root may open anything";
  test::TempDataDir dir;
  const fs::path device = dir.root() / "ttyLOCKED";
  std::ofstream(device).put('x');
  // A plain file with every permission bit cleared is reported as not accessible by both
  // describe_port and may_open.
  fs::permissions(device, fs::perms::none);
  EXPECT_FALSE(describe_port(device.string()).accessible);
  EXPECT_FALSE(may_open(device.string()));
}

TEST(PermissionHint, NamesTheGroupToJoinWhenThatHelps) {
  // The hint names the group and the usermod command only when the group may read and write the
  // device and is not the one named root or 0.
  EXPECT_EQ(permission_hint("/dev/ttyUSB0", DeviceGroup{"dialout", true}),
            "Permission denied opening serial port. Your user may not use /dev/ttyUSB0, which belongs to the "
            "group 'dialout'. Add your user to that group (sudo usermod -aG dialout $USER), then log out and "
            "log in again.");

  // No group worth joining: one without read and write, root's own, or none known.
  const std::vector<std::optional<DeviceGroup>> no_group = {
      DeviceGroup{"dialout", false}, DeviceGroup{"root", true}, DeviceGroup{"0", true}, std::nullopt};
  // Without such a group every hint says no group may use the device and never suggests usermod.
  for (const auto& group : no_group) {
    const auto hint = permission_hint("/dev/ttyS0", group);
    EXPECT_TRUE(
        hint.starts_with("Permission denied opening serial port. No group of users may use /dev/ttyS0."))
        << hint;
    EXPECT_EQ(hint.find("usermod"), std::string::npos) << hint;
  }
}

TEST(DeviceGroup, ReadsTheOwningGroupAndItsAccess) {
  test::TempDataDir dir;
  const fs::path device = dir.root() / "ttyFAKE";
  std::ofstream(device).put('x');
  // A file made here takes the process's effective group, so that is the group expected back.
  const struct group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);

  // can_read_write needs both group read and group write: dropping group write below turns it
  // false, and a missing file gives no group at all.
  fs::permissions(device, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write);
  auto group = device_group(device.string());
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, own->gr_name);
  EXPECT_TRUE(group->can_read_write);

  fs::permissions(device, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(device_group(device.string())->can_read_write);
  EXPECT_FALSE(device_group((dir.root() / "missing").string()));
}

// The harness supplies call and failure_json for driving commands.
class PortAccess : public test::CommandHarness {};

TEST_F(PortAccess, ARefusedOpenSaysWhatTheUserMustDo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open anything";
  const std::string own_group = ::getgrgid(::getegid())->gr_name;
  struct Case {
    fs::perms mode;
    std::string hint_tail;
  };
  // The owner's bits govern the owner: with none, the group's bits only decide the advice.
  const std::vector<Case> cases = {
      {fs::perms::none, ". Ask the administrator for access to it"},
      {fs::perms::group_read | fs::perms::group_write, ", which belongs to the group '" + own_group + "'"},
  };
  // In both cases this user owns the file but has no owner bits, so the open fails. Only the group
  // bits choose between asking the administrator and naming the group to join.
  for (const auto& c : cases) {
    test::TempDataDir dir;
    const std::string device = (dir.root() / "ttyLOCKED").string();
    std::ofstream(device).put('x');
    fs::permissions(device, c.mode);

    // Sends baudRate as JSON null; the refusal must come back as an error whose message names the
    // path.
    const auto answer = call("connect_adapter", {{"port", device}, {"baudRate", nullptr}});
    ASSERT_FALSE(answer);
    const auto error = failure_json(answer.error());
    EXPECT_EQ(error["message"], "Failed to open serial port: " + device);
    const auto hint = error["hint"].get<std::string>();
    EXPECT_TRUE(hint.starts_with("Permission denied opening serial port. ")) << hint;
    EXPECT_NE(hint.find(device + c.hint_tail), std::string::npos) << hint;
    // find is case-sensitive, so the upper-case LOCKED in the path cannot match; the hint itself
    // must not call the port locked.
    EXPECT_EQ(hint.find("locked"), std::string::npos) << hint;
  }
}

}  // namespace
}  // namespace kestrune::obd::elm327
