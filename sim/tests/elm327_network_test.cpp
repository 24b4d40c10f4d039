// Which network a request reaches under each protocol setting, and how requests are framed on it.
#include <gtest/gtest.h>

#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

TEST(SimRouting, MsCanModuleIsSilentOnHsCanAndAnswersOnProtocolB) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH726");
  EXPECT_EQ(a.send("22DE01"), "NO DATA\r\r>");
  a.ms_can();
  EXPECT_EQ(a.send("22DE01"), "62 DE 01 2A 0A 8A BE\r\r>");
  a.send("ATSH7E0");
  EXPECT_EQ(a.send("22DE01"), "NO DATA\r\r>") << "HS-CAN modules are not on MS-CAN";
  ASSERT_EQ(a.vehicle.log().size(), 3u);
  EXPECT_EQ(a.vehicle.log()[0].bus, Bus::hs_can);
  EXPECT_EQ(a.vehicle.log()[1].bus, Bus::ms_can);
  EXPECT_EQ(a.vehicle.log()[1].header, "726");
  EXPECT_EQ(a.vehicle.log()[1].request, "22DE01");
}

// The option byte of ATPB decides the framing and the divisor the bit rate; only ISO 15765-4 framing at
// 125 kbit/s talks to the MS-CAN modules.
TEST(SimRouting, ProtocolBSettings) {
  struct Case {
    const char* pb;
    const char* expected;
  };
  for (const auto& c : {
           Case{"ATPB8104", "62 DE 01 2A 0A 8A BE\r\r>"},  // 11-bit, ISO 15765-4, 125 kbit/s
           Case{"ATPBC104", "62 DE 01 2A 0A 8A BE\r\r>"},  // the same with eight-byte frames
           Case{"ATPBC004", "NO DATA\r\r>"},               // no formatting: raw bytes nobody understands
           Case{"ATPB0104", "NO DATA\r\r>"},               // 29-bit ids: the modules use 11-bit ones
           Case{"ATPB810A", "CAN ERROR\r\r>"},             // 50 kbit/s: only bus errors
           Case{"ATPB8101", "NO DATA\r\r>"},               // 500 kbit/s: that is HS-CAN, no BCM there
       }) {
    AdapterFixture a;
    a.quiet();
    a.send("ATSH726");
    a.send(c.pb);
    a.send("ATSPB");
    EXPECT_EQ(a.send("22DE01"), c.expected) << c.pb;
  }
}

TEST(SimRouting, ProtocolsWithoutThisVehiclesNetworks) {
  struct Case {
    const char* protocol;
    const char* expected;
  };
  for (const auto& c :
       {Case{"ATSP7", "41 05 82\r\r>"}, Case{"ATSP8", "CAN ERROR\r\r>"}, Case{"ATSPA", "CAN ERROR\r\r>"},
        Case{"ATSP3", "BUS INIT: ...ERROR\r\r>"}, Case{"ATSP1", "NO DATA\r\r>"}}) {
    AdapterFixture a;
    a.quiet();
    a.send("ATSH7E0");
    a.send(c.protocol);
    EXPECT_EQ(a.send("0105"), c.expected) << c.protocol;
  }
}

TEST(SimRouting, CloneRefusesProtocolB) {
  AdapterFixture a(AdapterOptions{.clone = true});
  a.quiet();
  EXPECT_EQ(a.send("ATPBC004"), "?\r\r>");
  EXPECT_EQ(a.send("ATSPB"), "?\r\r>");
  EXPECT_EQ(a.send("ATDPN"), "6\r\r>") << "still on HS-CAN";
}

TEST(SimRouting, FunctionalRequestReachesEveryObdModule) {
  AdapterFixture a;
  a.quiet();
  a.send("ATH1");
  a.send("ATSH7DF");
  EXPECT_EQ(a.send("0100"),
            "7E8 06 41 00 BE 3F A8 93\r"
            "7E9 06 41 00 80 00 00 01\r"
            "7EA 06 41 00 80 00 00 01\r\r>");
  const auto vin = a.send("0902");
  EXPECT_TRUE(vin.starts_with("7E8 10 14 49 02 01")) << vin;
  EXPECT_EQ(vin.find("7E9"), std::string::npos) << "service 09 is the PCM's alone";
  EXPECT_EQ(a.send("ATCRA7E9"), "OK\r\r>");
  EXPECT_EQ(a.send("0100"), "7E9 06 41 00 80 00 00 01\r\r>") << "receive filter";
}

TEST(SimRouting, PhysicalRequestsReachOnlyTheAddressedModule) {
  AdapterFixture a;
  a.quiet();
  a.send("ATH1");
  a.send("ATSH7E1");
  EXPECT_EQ(a.send("224001"), "7E9 04 62 40 01 7A\r\r>");
  a.send("ATSH7B0");
  EXPECT_EQ(a.send("0100"), "NO DATA\r\r>");
}

TEST(SimFraming, AutomaticFormattingCarriesAtMostSevenBytes) {
  AdapterFixture a;
  a.quiet();
  a.ms_can();
  a.send("ATSH726");
  a.send("1003");
  EXPECT_EQ(a.send("2EDE012A0A8ABE"), "6E DE 01\r\r>") << "seven bytes";
  EXPECT_EQ(a.send("2EDE012A0A8ABE00"), "?\r\r>") << "eight bytes";
}

TEST(SimFraming, StnSegmentsLongRequests) {
  AdapterFixture a(AdapterOptions{.stn = true});
  a.quiet();
  a.send("ATSH7D0");
  const auto read = a.send("22DE01");
  ASSERT_TRUE(read.starts_with("00")) << "the APIM's long block answers in several frames: " << read;
  a.send("1003");
  auto changed = a.block(0x7D0, 1);
  ASSERT_GT(changed.size(), 4u);
  changed[0] ^= 0x01;
  EXPECT_EQ(a.send("2EDE01" + to_hex(changed)), "6E DE 01\r\r>");
  EXPECT_EQ(a.block(0x7D0, 1), changed);
  EXPECT_EQ(a.send("STI"), "STN1110 v4.6.1\r\r>");
}

// With ATCAF0 the host does the ISO 15765-2 work itself: the module answers its first frame with flow
// control, takes the consecutive frame, and the answers print raw with their PCI bytes.
TEST(SimFraming, RawFramesWithoutAutomaticFormatting) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7D0");
  a.send("ATCAF0");
  EXPECT_EQ(a.send("021003"), "06 50 03 00 32 01 F4 00\r\r>");
  const auto block = a.block(0x7D0, 2);
  ASSERT_GE(block.size(), 5u);
  Bytes message{0x2E, 0xDE, 0x02};
  message.insert(message.end(), block.begin(), block.end());
  message[3] ^= 0x80;
  Bytes first{static_cast<std::uint8_t>(0x10), static_cast<std::uint8_t>(message.size())};
  first.insert(first.end(), message.begin(), message.begin() + 6);
  EXPECT_EQ(a.send(to_hex(first)), "30 00 00 00 00 00 00 00\r\r>");
  std::string rest;
  for (std::size_t pos = 6, seq = 1; pos < message.size(); pos += 7, ++seq) {
    Bytes cf{static_cast<std::uint8_t>(0x20 | (seq & 0x0F))};
    cf.insert(cf.end(), message.begin() + static_cast<std::ptrdiff_t>(pos),
              message.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 7, message.size())));
    rest = a.send(to_hex(cf));
  }
  EXPECT_EQ(rest, "03 6E DE 02 00 00 00 00\r\r>");
  EXPECT_EQ(a.block(0x7D0, 2), Bytes(message.begin() + 3, message.end()));
  EXPECT_EQ(a.send("0322DE02000000000000"), "?\r\r>") << "a raw frame has at most eight bytes";
}

// Under ATCAF0 the adapter still sends flow control on an ISO 15765-4 network, but not on a protocol B
// set to no formatting, where a first frame is just another frame.
TEST(SimFraming, RawFlowControlFollowsTheProtocolBFormat) {
  struct Case {
    const char* pb;
    const char* expected;
  };
  for (const auto& c :
       {Case{"ATPB8104", "10 14 62 F1 90 31 46 54\r21 46 57 31 45 35 30 50\r22 46 41 31 32 33 34 35\r\r>"},
        Case{"ATPBC004", "10 14 62 F1 90 31 46 54\r\r>"}}) {
    AdapterFixture a;
    a.quiet();
    a.send(c.pb);
    a.send("ATSPB");
    a.send("ATCAF0");
    a.send("ATSH726");
    EXPECT_EQ(a.send("0322F190"), c.expected) << c.pb;
  }
}

TEST(SimFraming, RawAnswerWithoutFlowControlStopsAfterTheFirstFrame) {
  AdapterFixture a;
  a.quiet();
  a.send("ATCAF0");
  a.send("ATCFC0");
  a.send("ATSH7E0");
  EXPECT_EQ(a.send("020902"), "10 14 49 02 01 31 46 54\r\r>");
}

}  // namespace
}  // namespace kestrune::sim::test
