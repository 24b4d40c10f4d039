// The USB-serial driver helper: the macOS tool searches, the Linux probes against a made-up
// system tree, the installer's look-up, and the two commands.
#include "obd/elm327/ch340_driver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "support/command_harness.hpp"
#include "support/temp_data_dir.hpp"

namespace kestrune::obd::elm327::ch340 {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Tools by name: their output, or nothing when they cannot be started. Records every run.
struct FakeTools {
  // Keyed by program name, the first element of argv. A nullopt value makes that tool unstartable,
  // just as a name missing from the map does.
  std::map<std::string, std::optional<std::string>> outputs;
  // Every argv handed to the runner, in call order, so a case can check which tools were tried and
  // with which arguments.
  std::vector<Argv> runs;

  // The returned callable captures this, so the FakeTools must outlive every call made through it.
  ToolRunner runner() {
    return [this](const Argv& argv) -> ToolOutput {
      runs.push_back(argv);
      // Only the program name picks the output; the other arguments are recorded but change
      // nothing.
      const auto found = outputs.find(argv.front());
      if (found == outputs.end() || !found->second)
        return std::unexpected(std::string("No such file or directory"));
      return *found->second;
    };
  }
};

// The cases pin the search order: ls /dev/ first, then kextstat, then systemextensionsctl list.
// The search stops at the first output that holds a marker, and markers are matched with case.
TEST(CheckWithTools, SearchesEachToolsOutputInTurn) {
  const Argv ls = {"ls", "/dev/"};
  const Argv kextstat = {"kextstat"};
  const Argv sysext = {"systemextensionsctl", "list"};
  const auto none = std::optional<std::string>();
  struct Case {
    std::string name;
    std::optional<std::string> listing, kexts, extensions;
    bool present;
    std::vector<Argv> runs;
  };
  // Each case's runs list shows where the search stopped. A hit in kextstat leaves
  // systemextensionsctl unrun. A driver tool that cannot start counts as no match rather than as
  // an error.
  const std::vector<Case> cases = {
      {"device found: the other tools are not run", "console\ncu.usbserial-1420\nnull\n", "", "", true, {ls}},
      {"WCH device name", "tty.wchusbserial110\n", none, none, true, {ls}},
      {"markers are case-sensitive",
       "CU.WCH\nTTY.USBSERIAL\n",
       "com.apple.iokit\n",
       "0 extensions\n",
       false,
       {ls, kextstat, sysext}},
      {"driver among the kernel extensions",
       "null\n",
       "  142 0 com.wch.usbserial (1.5)\n",
       "",
       true,
       {ls, kextstat}},
      {"upper-case driver marker", "null\n", "cn.CH34x.driver\n", none, true, {ls, kextstat}},
      {"mixed case is no marker", "null\n", "Ch34x\n", "Wch\n", false, {ls, kextstat, sysext}},
      {"driver among the system extensions",
       "null\n",
       none,
       "* * cn.wch.CH34xVCPDriver [activated]\n",
       true,
       {ls, kextstat, sysext}},
      {"neither driver tool can start", "null\n", none, none, false, {ls, kextstat, sysext}},
      {"invalid UTF-8 around a marker",
       "\xff\xfe"
       "cu.usbserial-1\xc3\n",
       none,
       none,
       true,
       {ls}},
  };
  for (const auto& c : cases) {
    // A fresh FakeTools per case keeps runs from piling up across cases.
    FakeTools tools{{{"ls", c.listing}, {"kextstat", c.kexts}, {"systemextensionsctl", c.extensions}}, {}};
    const auto present = check_with_tools(tools.runner());
    // An answer is expected even when both driver tools cannot start; only ls failing makes the
    // check an error.
    ASSERT_TRUE(present) << c.name;
    EXPECT_EQ(*present, c.present) << c.name;
    EXPECT_EQ(tools.runs, c.runs) << c.name;
  }

  // When ls itself cannot start, its error text comes back unchanged instead of a false answer.
  FakeTools no_ls{{{"ls", std::nullopt}}, {}};
  EXPECT_EQ(check_with_tools(no_ls.runner()), std::unexpected(std::string("No such file or directory")));
}

// Runs the real echo and ls from the host, so this test needs both on PATH.
TEST(RunTool, CapturesStandardOutputWithoutAShell) {
  // Arguments reach the program as they are: nothing expands or splits them.
  EXPECT_EQ(run_tool({"echo", "$HOME; cu.wch*"}), "$HOME; cu.wch*\n");
  // Standard error is not part of the output, and the exit status does not count.
  EXPECT_EQ(run_tool({"ls", "/kestrune-none"}), "");
  // A program that cannot be found is an error. ls exiting non-zero above still gives its empty
  // standard output.
  const auto missing = run_tool({"kestrune-no-such-tool"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// A made-up system tree: files with their text, and symbolic links.
struct Tree {
  // Paths relative to the root, mapped to their text. Parent folders are created on write.
  std::vector<std::pair<std::string, std::string>> files{};
  // Pairs of link path and target. A target is stored as given, so a relative target resolves
  // against the link's own folder.
  std::vector<std::pair<std::string, std::string>> links{};

  void write(const fs::path& root) const {
    for (const auto& [path, text] : files) {
      fs::create_directories((root / path).parent_path());
      // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
      // before the next file is written.
      std::ofstream(root / path) << text;
    }
    for (const auto& [path, target] : links) {
      fs::create_directories((root / path).parent_path());
      fs::create_symlink(target, root / path);
    }
  }
};

// check_linux gets a root and a kernel release, so module lists are read only under
// lib/modules/<release>/ of that root, as the other-kernel case shows.
TEST(CheckLinux, AnswersFromDevicesAndTheKernelsDrivers) {
  const std::string release = "6.1.0-18-amd64";
  const std::string lib = "lib/modules/" + release + "/";
  struct Case {
    std::string name;
    Tree tree;
    bool present;
  };
  // Four separate signals each count: a USB device with a matching product, a tty bound to ch341,
  // the module loaded (proc/modules or sys/module), or the module built in or installed for this
  // release. The negatives show that a name must stand as the entry itself. ch341 named only as a
  // user of usbserial, or only as a dependency, does not count.
  const std::vector<Case> cases = {
      {"nothing at all", {}, false},
      {"CH340 on USB",
       {{{"sys/bus/usb/devices/1-1/idVendor", "1a86\n"}, {"sys/bus/usb/devices/1-1/idProduct", "7523\n"}}},
       true},
      {"CH9102 on USB",
       {{{"sys/bus/usb/devices/3-2/idVendor", "1a86\n"}, {"sys/bus/usb/devices/3-2/idProduct", "55d4\n"}}},
       true},
      {"the maker's chip in another mode",
       {{{"sys/bus/usb/devices/1-1/idVendor", "1a86\n"}, {"sys/bus/usb/devices/1-1/idProduct", "5512\n"}}},
       false},
      {"an FTDI chip",
       {{{"sys/bus/usb/devices/1-1/idVendor", "0403\n"}, {"sys/bus/usb/devices/1-1/idProduct", "6001\n"}}},
       false},
      {"a port bound to ch341",
       {{}, {{"sys/class/tty/ttyUSB0/device/driver", "../../../bus/usb-serial/drivers/ch341-uart"}}},
       true},
      {"a port bound to another driver",
       {{}, {{"sys/class/tty/ttyUSB0/device/driver", "../../../bus/usb-serial/drivers/ftdi_sio"}}},
       false},
      {"module loaded",
       {{{"proc/modules", "usbserial 57344 1 ch341, Live 0x0\nch341 24576 0 - Live 0x0\n"}}},
       true},
      {"ch341 only named as a user", {{{"proc/modules", "usbserial 57344 1 ch341, Live 0x0\n"}}}, false},
      {"module in sysfs", {{{"sys/module/ch341/refcnt", "0\n"}}}, true},
      {"built in",
       {{{lib + "modules.builtin", "kernel/drivers/tty/vt.ko\nkernel/drivers/usb/serial/ch341.ko\n"}}},
       true},
      {"built into another kernel",
       {{{"lib/modules/5.10.0-9-amd64/modules.builtin", "kernel/drivers/usb/serial/ch341.ko\n"}}},
       false},
      {"installed, compressed",
       {{{lib + "modules.dep",
          "kernel/drivers/usb/serial/ch341.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"}}},
       true},
      {"only a dependency is named ch341",
       {{{lib + "modules.dep", "kernel/drivers/usb/serial/other.ko: kernel/drivers/usb/serial/ch341.ko\n"}}},
       false},
  };
  for (const auto& c : cases) {
    // Each case gets a new temporary root, so files from one case cannot satisfy another.
    test::TempDataDir root;
    c.tree.write(root.root());
    EXPECT_EQ(check_linux(root.root(), release), c.present) << c.name;
  }
}

TEST(ResourceDir, BesideTheProgramUnlessOverridden) {
  // The default is share/kestrune beside the program's folder: /usr/bin/kestrune goes up to /usr
  // and gives /usr/share/kestrune.
  EXPECT_EQ(resource_dir_for(nullptr, "/usr/bin/kestrune"), fs::path("/usr/share/kestrune"));
  // An empty override counts as unset. /work/build/src/kestrune goes up two levels to /work/build,
  // then share/kestrune.
  EXPECT_EQ(resource_dir_for("", "/work/build/src/kestrune"), fs::path("/work/build/share/kestrune"));
  // A non-empty override is returned as it is, whatever the program path.
  EXPECT_EQ(resource_dir_for("/opt/kestrune/res", "/usr/bin/kestrune"), fs::path("/opt/kestrune/res"));
}

TEST(InstallPackage, OpensThePackageOnlyWhereOneIsNeeded) {
  test::TempDataDir resources;
  std::vector<Argv> started;
  // Records each start request and always succeeds, so the test sees exactly what would have been
  // launched.
  const ToolStarter start = [&](const Argv& argv) -> std::expected<void, std::string> {
    started.push_back(argv);
    return {};
  };

  // The package is looked for first: when it is missing the error comes back and nothing is
  // started.
  EXPECT_EQ(install_package(resources.root(), start, true), std::unexpected(std::string(kPackageMissing)));
  EXPECT_TRUE(started.empty());

  // The package may be a bundle (a folder) as well as a file.
  const fs::path package = resources.root() / kPackagePath;
  // The package path is made a folder here, showing a directory is accepted.
  fs::create_directories(package);
  EXPECT_TRUE(install_package(resources.root(), start, true));
  // The package goes to open as one argument holding its full path.
  EXPECT_EQ(started, (std::vector<Argv>{{"open", package.string()}}));

  // With false nothing is opened although the package exists, so started keeps its single entry.
  EXPECT_EQ(install_package(resources.root(), start, false), std::unexpected(std::string(kNothingToInstall)));
  EXPECT_EQ(started.size(), 1u);

  const ToolStarter fails = [](const Argv&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory"));
  };
  // A start failure is wrapped: a fixed prefix, then the starter's own text.
  EXPECT_EQ(install_package(resources.root(), fails, true),
            std::unexpected(std::string("Failed to open driver installer: No such file or directory")));
}

class DriverCommands : public test::CommandHarness {};

TEST_F(DriverCommands, AnswerThroughTheCatalogue) {
  // The check runs against this host as it is, so only the answer's type is asserted, not its
  // value.
  const auto present = call("check_ch340_driver");
  ASSERT_TRUE(present) << present.error();
  EXPECT_TRUE(present->is_boolean());

  test::TempDataDir resources;
  ::setenv("KESTRUNE_RESOURCE_DIR", resources.root().c_str(), 1);
  EXPECT_EQ(test::failure_of(call("install_ch340_driver")),
            (test::Failed{"NotAvailable", std::string(kPackageMissing)}));
  // Once the package exists as a plain file, the command's failure turns from kPackageMissing to
  // kNothingToInstall, the same text install_package gives when told false.
  fs::create_directories((resources.root() / kPackagePath).parent_path());
  std::ofstream(resources.root() / kPackagePath) << "pkg";
  EXPECT_EQ(test::failure_of(call("install_ch340_driver")),
            (test::Failed{"NotAvailable", std::string(kNothingToInstall)}));
  ::unsetenv("KESTRUNE_RESOURCE_DIR");
}

}  // namespace
}  // namespace kestrune::obd::elm327::ch340
