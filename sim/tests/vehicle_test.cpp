// Module behaviour behind the adapter: sessions, identifier reads and writes, trouble codes, PIDs.
#include <gtest/gtest.h>

#include "sim/src/encoding.hpp"
#include "sim/tests/adapter_fixture.hpp"

namespace kestrune::sim::test {
namespace {

using std::chrono::seconds;

// Switches the adapter to MS-CAN with header 726, so each send in these tests goes to the BCM.
struct BcmFixture : AdapterFixture {
  BcmFixture() {
    quiet();
    ms_can();
    send("ATSH726");
  }
};

// Writing block 1 (DE01) is refused with 7F 2E 7F in the default session and accepted after 1003.
// The new bytes stay after 1001 returns to the default session, where writing is refused again.
TEST(SimSession, WriteNeedsTheExtendedSessionAndReadsBackTheNewBytes) {
  BcmFixture a;
  EXPECT_EQ(a.send("2EDE012A0A8BBF"), "7F 2E 7F\r\r>");
  EXPECT_EQ(a.send("22DE01"), "62 DE 01 2A 0A 8A BE\r\r>") << "refused write changed nothing";
  EXPECT_EQ(a.send("1003"), "50 03 00 32 01 F4\r\r>");
  EXPECT_EQ(a.send("2EDE012A0A8BBF"), "6E DE 01\r\r>");
  EXPECT_EQ(a.send("1001"), "50 01 00 32 01 F4\r\r>");
  EXPECT_EQ(a.send("22DE01"), "62 DE 01 2A 0A 8B BF\r\r>");
  EXPECT_EQ(a.send("2EDE012A0A8ABE"), "7F 2E 7F\r\r>") << "back in the default session";
}

// The session opens at 0 s, tester present comes at 4 s, and the write at 8 s is still accepted.
// Just over five seconds without a request after that write ends the session.
TEST(SimSession, ExtendedSessionEndsAfterFiveQuietSecondsUnlessKeptAlive) {
  BcmFixture a;
  a.send("1003");
  a.now += seconds{4};
  EXPECT_EQ(a.send("3E00"), "7E 00\r\r>");
  a.now += seconds{4};
  EXPECT_EQ(a.send("2EDE012A0A8BBF"), "6E DE 01\r\r>") << "tester present kept it open";
  a.now += seconds{5} + std::chrono::milliseconds{1};
  EXPECT_EQ(a.send("2EDE012A0A8ABE"), "7F 2E 7F\r\r>");
  a.send("1003");
  EXPECT_EQ(a.send("3E80"), "NO DATA\r\r>") << "suppressed positive answer";
}

// The session opened on 726 stays open while the header points at 720. The write there is refused,
// and 726 still reports extended at the same time.
TEST(SimSession, SessionsOfDifferentModulesAreIndependent) {
  BcmFixture a;
  a.send("1003");
  a.send("ATSH720");
  EXPECT_EQ(a.send("2EDE01012348B4"), "7F 2E 7F\r\r>");
  EXPECT_TRUE(a.vehicle.in_extended_session(0x726, a.now));
}

// Each request is sent in the extended session, so a refusal comes from the request itself. The
// last byte of each expected answer is the negative response code.
TEST(SimServices, NegativeResponses) {
  struct Case {
    const char* request;
    const char* expected;
  };
  BcmFixture a;
  a.send("1003");
  for (const auto& c : {
           Case{"22DE09", "7F 22 31"},                        // past the last block
           Case{"22ABCD", "7F 22 31"},                        // unknown identifier
           Case{"22DE", "7F 22 13"},                          // incomplete identifier
           Case{"2EDE012A0A", "7F 2E 13"},                    // wrong block length
           Case{"2EF19041", "7F 2E 31"},                      // identification is read-only
           Case{"1002", "7F 10 22"},                          // programming session needs the boot loader
           Case{"1005", "7F 10 12"}, Case{"27", "7F 27 11"},  // no security access here
           Case{"0902", "7F 09 11"},                          // vehicle information is the PCM's
       }) {
    EXPECT_EQ(a.send(c.request), std::string(c.expected) + "\r\r>") << c.request;
  }
}

// A rejection code of 0x72 makes block 2 refuse writes with that code. Passing 0 lifts the
// rejection, and the same write then succeeds.
TEST(SimServices, RejectedBlockWriteAnswersTheChosenCode) {
  BcmFixture a;
  ASSERT_TRUE(a.vehicle.reject_write(0x726, 2, 0x72));
  a.send("1003");
  EXPECT_EQ(a.send("2EDE02060000C7"), "7F 2E 72\r\r>");
  EXPECT_EQ(a.send("2EDE012A0A8BBF"), "6E DE 01\r\r>") << "other blocks still write";
  ASSERT_TRUE(a.vehicle.reject_write(0x726, 2, 0));
  EXPECT_EQ(a.send("2EDE02060000C7"), "6E DE 02\r\r>");
}

// While silenced, the module lets requests time out as NO DATA. The call returns false for 0x7B0.
TEST(SimServices, SilencedModuleAnswersNothing) {
  BcmFixture a;
  ASSERT_TRUE(a.vehicle.set_silenced(0x726, true));
  EXPECT_EQ(a.send("22DE01"), "NO DATA\r\r>");
  ASSERT_TRUE(a.vehicle.set_silenced(0x726, false));
  EXPECT_EQ(a.send("22DE01"), "62 DE 01 2A 0A 8A BE\r\r>");
  EXPECT_FALSE(a.vehicle.set_silenced(0x7B0, true));
}

TEST(SimServices, TroubleCodesAndClearing) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7E0");
  EXPECT_EQ(a.send("03"), "43 02 03 00 01 74\r\r>");    // P0300, P0174
  EXPECT_EQ(a.send("07"), "47 01 01 71\r\r>");          // P0171 pending
  EXPECT_EQ(a.send("0A"), "4A 01 03 00\r\r>");          // P0300 permanent
  EXPECT_EQ(a.send("0101"), "41 01 82 07 65 04\r\r>");  // lamp on, two codes
  EXPECT_EQ(a.send("020200"), "42 02 00 03 00\r\r>");   // freeze frame of P0300
  EXPECT_EQ(a.send("04"), "44\r\r>");
  EXPECT_EQ(a.send("03"), "43 00\r\r>");
  EXPECT_EQ(a.send("0A"), "4A 01 03 00\r\r>") << "permanent codes survive a clear";
  // Before the clear, 0x82 is the lamp bit 0x80 plus a count of 2. After it, 00 means lamp off and
  // no codes.
  EXPECT_EQ(a.send("0101"), "41 01 00 07 65 65\r\r>") << "monitors restart";
  EXPECT_EQ(a.send("020C00"), "NO DATA\r\r>") << "freeze frame gone";
}

// The BCM stores B1081, B1318 twice (failure types 13 and 1C) and has U3000-49 pending. Records are the
// code, its failure type and the status: 09 confirmed and failed, 04 pending.
TEST(SimServices, BodyModuleReportsCodesOnlyThroughIso14229) {
  struct Case {
    const char* request;
    const char* expected;
  };
  BcmFixture a;
  for (const auto& c : {
           // Each record is four bytes: two code bytes, the failure type and the status. 0x013 =
           // 19 is 3 header bytes plus 4 records. With mask 08 only the three confirmed records
           // match, 3 + 12 = 15 = 0x00F, and the last frame is padded with 00. With mask 04 the
           // single pending record fits one frame.
           Case{"1902FF", "013\r0: 59 02 FF 90 81 00\r1: 09 93 18 13 09 93 18\r2: 1C 09 F0 00 49 04 00"},
           Case{"190208", "00F\r0: 59 02 FF 90 81 00\r1: 09 93 18 13 09 93 18\r2: 1C 09 00 00 00 00 00"},
           Case{"190204", "59 02 FF F0 00 49 04"},
           Case{"190240", "59 02 FF"},  // no code has that status bit
           Case{"1901FF", "7F 19 12"},  // only reportDTCByStatusMask
           Case{"1902", "7F 19 13"},
           Case{"19", "7F 19 13"},
           Case{"1902FF00", "7F 19 13"},
           Case{"03", "7F 03 11"},
           Case{"0100", "7F 01 11"},
           Case{"04", "7F 04 11"},
           Case{"0A", "7F 0A 11"},
           Case{"14FFFF00", "7F 14 31"},
           Case{"14FFFF", "7F 14 13"},
       }) {
    EXPECT_EQ(a.send(c.request), std::string(c.expected) + "\r\r>") << c.request;
  }
  // Group FFFFFF clears every code, so the following report lists no records. The three-byte form
  // refused above with 13 is too short, and group FFFF00 is refused with 31.
  EXPECT_EQ(a.send("14FFFFFF"), "54\r\r>");
  EXPECT_EQ(a.send("1902FF"), "59 02 FF\r\r>");

  // A code both stored and pending is one record with both status bits.
  BcmFixture b;
  // Only this record appears, so setting the stored codes replaced the earlier ones. The status
  // combines confirmed 09 with pending 04 into 0D.
  ASSERT_TRUE(b.vehicle.set_stored_codes(0x726, {"u3000-49"}));
  EXPECT_EQ(b.send("1902FF"), "59 02 FF F0 00 49 0D\r\r>");
}

TEST(SimServices, EmissionsModuleAlsoAnswersIso14229AndKeepsPermanentCodes) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7E0");
  // The report holds P0300 and P0174 with status 09 and P0171 with 04. That is 3 + 3 × 4 = 15
  // bytes. After the clear, services 03 and 07 report nothing, while 0A still lists P0300.
  EXPECT_EQ(a.send("1902FF"),
            "00F\r0: 59 02 FF 03 00 00\r1: 09 01 74 00 09 01 71\r2: 00 04 00 00 00 00 00\r\r>");
  EXPECT_EQ(a.send("14FFFFFF"), "54\r\r>");
  EXPECT_EQ(a.send("03"), "43 00\r\r>");
  EXPECT_EQ(a.send("07"), "47 00\r\r>");
  EXPECT_EQ(a.send("0A"), "4A 01 03 00\r\r>");
  a.send("ATSH7D0");
  // The bytes C1 00 decode to U0100, as the cases of the next test show.
  EXPECT_EQ(a.send("190208"), "59 02 FF C1 00 00 09\r\r>") << "U0100 on the APIM";
}

TEST(SimServices, DtcCodesEncodeBothWays) {
  struct Case {
    const char* code;
    Bytes bytes;
  };
  // The top two bits of the first byte pick the letter (P 00, C 01, B 10, U 11), the next two the
  // first digit 0–3, and the rest the hex digits. For example, 0x90 = 10 01 0000 gives B, 1, 0,
  // and then 0x81 gives "81", so B1081. The bad codes have a first digit above 3, an unknown
  // letter, the wrong length or a non-hex digit.
  for (const auto& c : {Case{"P0123", {0x01, 0x23}}, Case{"U0100", {0xC1, 0x00}}, Case{"P0A12", {0x0A, 0x12}},
                        Case{"B1081", {0x90, 0x81}}, Case{"C3FFF", {0x7F, 0xFF}}}) {
    EXPECT_EQ(encode_dtc(c.code), c.bytes) << c.code;
    EXPECT_EQ(decode_dtc(c.bytes[0], c.bytes[1]), c.code);
  }
  for (const char* bad : {"P4000", "X0100", "P010", "P01000", "P0G00"}) EXPECT_FALSE(encode_dtc(bad)) << bad;
}

// The encodings invert the SAE J1979 / Ford scalings the application decodes with.
TEST(SimServices, ValueEncodingsInvertTheDecodingFormulas) {
  struct Case {
    Encoding encoding;
    double value;
    Bytes bytes;
  };
  for (const auto& c : {
           // rpm is stored times 4: 1726 × 4 = 6904 = 0x1AF8. Temperature is offset by 40, so −40
           // is 0 and 500 would be 540, clamped to 0xFF. maf is times 100 (400 = 0x0190),
           // millivolts is times 1000 (15000 = 0x3A98) and tenths is times 10 (1015 = 0x03F7).
           Case{Encoding::rpm, 1726, {0x1A, 0xF8}}, Case{Encoding::temperature, -40, {0x00}},
           Case{Encoding::fuel_trim, -100, {0x00}}, Case{Encoding::fuel_trim, 0, {0x80}},
           Case{Encoding::timing, -64, {0x00}}, Case{Encoding::maf, 4, {0x01, 0x90}},
           Case{Encoding::millivolts, 15, {0x3A, 0x98}}, Case{Encoding::torque, 140, {0x08, 0xE8}},
           Case{Encoding::tenths, 101.5, {0x03, 0xF7}}, Case{Encoding::percent, 100, {0xFF}},
           Case{Encoding::temperature, 500, {0xFF}},  // clamped to the byte
       }) {
    EXPECT_EQ(encode(c.encoding, c.value), c.bytes) << encoding_name(c.encoding) << " " << c.value;
  }
}

TEST(SimServices, LiveValuesDriftButStayNearIdle) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7E0");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    a.now += std::chrono::milliseconds{700};
    // The two data bytes are the five characters after the "41 0C " prefix, and rpm is (A × 256 +
    // B) / 4. The value is sampled 20 times, 700 ms apart. More than five distinct byte pairs show
    // that it moves.
    const auto bytes = *parse_hex_loose(a.send("010C").substr(6, 5));
    const double rpm = (bytes[0] * 256 + bytes[1]) / 4.0;
    EXPECT_GT(rpm, 650);
    EXPECT_LT(rpm, 800);
    seen.insert(to_hex(bytes));
  }
  EXPECT_GT(seen.size(), 5u);
  a.send("ATH0");
  a.vehicle.set_battery_voltage(14.2);
  const auto volts = *parse_hex_loose(a.send("0142").substr(6, 5));
  // PID 42 is millivolts. The 0.06 V tolerance allows for drift around the battery voltage.
  EXPECT_NEAR((volts[0] * 256 + volts[1]) / 1000.0, 14.2, 0.06) << "module voltage follows the battery";
}

// Up to six values in one service 01 request, answered in one message (multi-frame when it is
// longer than a frame); a module that takes only one value answers the first.
TEST(SimServices, SeveralValuesInOneRequest) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7E0");
  // The data bytes of a value asked for on its own ("41 0C 0B 6E" -> "0B 6E").
  const auto single = [&](std::string_view pid) {
    const auto answer = a.send("01" + std::string(pid));
    return answer.substr(6, answer.find('\r') - 6);
  };
  const std::string rpm = single("0C"), speed = single("0D"), coolant = single("05");
  // The message is 0x008 = 8 bytes: 41, 0C with 2 bytes, 0D with 1 and 05 with 1. Six of them go
  // in frame 0, and frame 1 holds the last two plus five 00 pad bytes.
  EXPECT_EQ(a.send("010C0D05"),
            "008\r0: 41 0C " + rpm + " 0D " + speed + "\r1: 05 " + coolant + " 00 00 00 00 00\r\r>");
  // Six values take 1 + 2 + 5 × 1 + 6 PID bytes = 14 = 0x00E.
  const auto six = a.send("010C0D050F1104");
  EXPECT_TRUE(six.starts_with("00E\r0: 41 0C ")) << six;
  EXPECT_EQ(a.send("010CA50D"), a.send("010C0D")) << "a module says nothing of values it lacks";
  // The request 01 plus seven PIDs is 8 bytes, one more than a single frame's 7 data bytes.
  EXPECT_EQ(a.send("010C0D050F11040E"), "?\r\r>") << "seven values are too many for one frame";

  auto profile = default_profile();
  // The test relies on module 0 of the default profile being the one at 7E0.
  profile.modules[0].first_value_only = true;
  AdapterFixture old(AdapterOptions{}, std::move(profile));
  old.quiet();
  old.send("ATSH7E0");
  EXPECT_EQ(old.send("010C0D05"), "41 0C " + rpm + "\r\r>");
  EXPECT_EQ(old.send("01A50C"), "NO DATA\r\r>") << "the first value is one it lacks";
}

TEST(SimServices, VehicleInformationOfThePcm) {
  AdapterFixture a;
  a.quiet();
  a.send("ATSH7E0");
  EXPECT_EQ(a.send("0900"), "49 00 55 40 00 00\r\r>");
  const auto cal = a.send("0904");
  EXPECT_TRUE(cal.starts_with("033\r0: 49 04 03 4E 4C 33\r")) << cal;
  EXPECT_EQ(a.send("22F18B"), "62 F1 8B 23 11 05\r\r>");
  const auto vin = a.send("22F190");
  // 0x014 = 20 bytes: 62 F1 90 followed by the 17 VIN characters.
  EXPECT_TRUE(vin.starts_with("014\r0: 62 F1 90 31 46 54\r")) << vin;
}

}  // namespace
}  // namespace kestrune::sim::test
