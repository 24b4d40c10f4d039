/*
 * Tests serial-port handling for the ELM327 adapter: which port is picked from a list, how the
 * extra-ports setting is split into ports, how a voltage reply is parsed, and which hint follows a
 * failed port open. Each test is a table of inputs and expected answers run in a loop.
 */
#include <gtest/gtest.h>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/ports.hpp"

namespace kestrune::obd::elm327 {
namespace {

// Only the name and the optional manufacturer are set; the other two fields stay empty.
PortInfo port(std::string name, std::optional<std::string> manufacturer = std::nullopt) {
  return {std::move(name), std::move(manufacturer), std::nullopt, std::nullopt};
}

TEST(ChooseAdapterPort, PrefersAdapterManufacturersElseTheFirstPort) {
  struct Case {
    std::vector<PortInfo> ports;
    std::optional<std::string> chosen;
  };
  // A port whose manufacturer names a known adapter beats earlier ports. With none known, the
  // first port wins, and an empty list gives nullopt. Among known adapters order decides: FTDI
  // listed before OBDLink picks the FTDI port.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{port("/dev/ttyS0"), port("/dev/ttyUSB0")}, "/dev/ttyS0"},
      {{port("/dev/ttyACM0", "Arduino"), port("/dev/ttyUSB0", "QinHeng CH340 serial")}, "/dev/ttyUSB0"},
      {{port("/dev/ttyUSB1", "FTDI"), port("/dev/ttyUSB0", "OBDLink")}, "/dev/ttyUSB1"},
      {{port("/dev/ttyACM0", "Logitech"), port("/dev/ttyUSB3", "vLinker ELM327")}, "/dev/ttyUSB3"},
      {{port("/dev/ttyACM0", "Logitech"), port("/dev/ttyACM1", "Prolific")}, "/dev/ttyACM0"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_adapter_port(c.ports), c.chosen);

  // A port named in KESTRUNE_EXTRA_PORTS beats a plain built-in UART, not a known adapter.
  const std::vector<PortInfo> extra = {port("/tmp/kestrune-sim")};
  // Passing the extra list as the second argument lets a listed port outrank a bare port with no
  // manufacturer.
  EXPECT_EQ(choose_adapter_port({port("/dev/ttyS0"), extra[0]}, extra), "/tmp/kestrune-sim");
  EXPECT_EQ(choose_adapter_port({port("/dev/ttyUSB0", "FTDI"), extra[0]}, extra), "/dev/ttyUSB0");
}

TEST(ParseExtraPorts, SplitsPathsAndKeepsNetworkAddressesWhole) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"/tmp/sim", {"/tmp/sim"}},
      {"/dev/rfcomm0:/tmp/kestrune-sim", {"/dev/rfcomm0", "/tmp/kestrune-sim"}},
      {"tcp://127.0.0.1:35000", {"tcp://127.0.0.1:35000"}},
      {"/dev/pts/4:tcp://localhost:35000:/tmp/x", {"/dev/pts/4", "tcp://localhost:35000", "/tmp/x"}},
      {"::/a::", {"/a"}},
  };
  for (const auto& [value, names] : cases) {
    std::vector<std::string> got;
    for (const auto& p : parse_extra_ports(value)) {
      got.push_back(p.port_name);
      // Ports from the setting never carry a manufacturer.
      EXPECT_FALSE(p.manufacturer);
    }
    EXPECT_EQ(got, names) << value;
  }
}

TEST(ParseVoltage, Cases) {
  // Surrounding spaces, a leading plus and trailing V letters are accepted. "12.4vV" and "12.6VVV"
  // parse but "12.4Vv" does not, so the order of the suffix letters matters. "nan" is refused
  // although it is a float spelling.
  const std::vector<std::pair<std::string, std::optional<float>>> cases = {
      {"12.4V", 12.4f},         {" 12.4 V ", 12.4f}, {"12.4", 12.4f},       {"12.4vV", 12.4f},
      {"12.4Vv", std::nullopt}, {"12.6VVV", 12.6f},  {"", std::nullopt},    {"ERROR", std::nullopt},
      {"?", std::nullopt},      {"V", std::nullopt}, {"nan", std::nullopt}, {"11.9 volts", std::nullopt},
      {"+13.1V", 13.1f},
  };
  for (const auto& [text, volts] : cases) EXPECT_EQ(ELM327Adapter::parse_voltage(text), volts) << text;
}

TEST(PortOpenHint, FollowsTheSystemsReason) {
  // Two system reasons map to fixed advice. Any other reason is echoed after the port path.
  EXPECT_EQ(port_open_hint("/dev/ttyUSB0", "Device or resource busy"),
            "Port is busy. Close FORScan or any other OBD software and try again.");
  EXPECT_EQ(port_open_hint("/dev/ttyUSB0", "Permission denied"),
            "Permission denied opening serial port. Another app may have it locked.");
  EXPECT_EQ(port_open_hint("/dev/nope", "No such file or directory"),
            "Could not open /dev/nope: No such file or directory");
}

}  // namespace
}  // namespace kestrune::obd::elm327
