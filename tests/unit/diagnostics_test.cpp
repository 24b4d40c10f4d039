/*
 * Tests DiagnosticsEngine's decoding of OBD-II answers: single PID values from hex text, several
 * PIDs in one service 01 answer, trouble codes from service 03/07/0A and ReadDTCInformation
 * answers, readiness bytes, and the sample data used without a vehicle. Raw adapter lines first go
 * through elm327::assemble_messages, which handles byte-count lines, frame indexes, CAN headers
 * and padding, so the decoders see joined message bytes.
 */
#include <gtest/gtest.h>

#include "obd/diagnostics/engine.hpp"

namespace kestrune::obd::diagnostics {
namespace {

using Lines = std::vector<std::string>;

TEST(DecodePidValue, ValuesAndFailures) {
  struct Case {
    std::string pid, data;
    std::optional<double> value;
    std::string error;  // message when it fails
  };
  // The PID matches without case but must be exactly two hex digits, so "00C" is unknown. Data
  // past the PID's size is ignored. Worked: 0C with 1AF8 is 6904 / 4 = 1726. 05 with 00 is 0 - 40
  // = -40. 07 with FF is (255 - 128) * 100 / 128 = 99.21875. 0A with 21 is 33 * 3 = 99. 32 with
  // FFF8 is signed -8, then / 4 = -2.
  const std::vector<Case> cases = {
      {"0C", "1AF8", 1726, ""},
      {"0c", "1af8", 1726, ""},
      {"0D", "3C", 60, ""},
      {"05", "00", -40, ""},
      {"06", "80", 0, ""},
      {"06", "00", -100, ""},
      {"07", "FF", 99.21875, ""},
      {"0E", "00", -64, ""},
      {"10", "0190", 4, ""},
      {"42", "3A98", 15, ""},
      {"04", "FF", 100, ""},
      {"11", "00", 0, ""},
      {"0B", "21", 33, ""},
      {"0F", "48", 32, ""},
      {"0D", "3C00FF", 60, ""},  // extra characters ignored
      {"0C", "1A", std::nullopt, "Invalid response: Data too short"},
      {"0C", "1AZZ", std::nullopt, "Invalid response: invalid digit found in string"},
      {"0D", "", std::nullopt, "Invalid response: Data too short"},
      {"01", "00", std::nullopt, "Invalid response: Unknown PID: 01"},
      {"0A", "21", 99, ""},                                               // fuel pressure, 3 kPa a bit
      {"32", "FFF8", -2, ""},                                             // a signed value
      {"03", "0200", std::nullopt, "Invalid response: Unknown PID: 03"},  // two values, not one number
      {"A5", "00", std::nullopt, "Invalid response: Unknown PID: A5"},
      {"00C", "1AF8", std::nullopt, "Invalid response: Unknown PID: 00C"},
  };
  for (const auto& c : cases) {
    // decode_pid_value is static. Failures are OBDErrors whose message starts with "Invalid
    // response: ".
    const auto result = DiagnosticsEngine::decode_pid_value(c.pid, c.data);
    if (c.value) {
      ASSERT_TRUE(result) << c.pid << " " << c.data;
      EXPECT_DOUBLE_EQ(*result, *c.value) << c.pid << " " << c.data;
    } else {
      ASSERT_FALSE(result) << c.pid << " " << c.data;
      EXPECT_EQ(result.error().message(), c.error) << c.pid << " " << c.data;
    }
  }
  // The failing pair and what follows it is the raw response.
  EXPECT_EQ(DiagnosticsEngine::decode_pid_value("0C", "1AZZ").error().payload()[1], "ZZ");
}

// Several values in one service 01 answer, as the adapter prints it, through the assembler.
TEST(DecodePidValues, AnswersToRequestsForSeveralValues) {
  using Values = std::map<std::uint8_t, double>;
  // Expected values use the decoder's own scaling: 0x26 is 38, and 38 * 100 / 255 is about 14.9.
  const double throttle = 0x26 * 100.0 / 255.0, load = 0x38 * 100.0 / 255.0;
  struct Case {
    const char* name;
    Lines lines;
    Values values;
  };
  // After the 41 byte the walk takes a PID, then as many bytes as that PID needs. The first case
  // has byte count 00E, so 7 + 7 = 14 bytes are used. In the second case 6 + 7 + 1 bytes reach 14
  // and the trailing 00 padding is dropped. A PID of unknown size, a value cut short, or the end
  // of data stops the walk but keeps what was read.
  const std::vector<Case> cases = {
      {"all six, over two frames",
       {"00E", "41 0C 1A F8 0D 3C 05", "5A 0F 48 11 26 04 38"},
       {{0x0C, 1726}, {0x0D, 60}, {0x05, 50}, {0x0F, 32}, {0x11, throttle}, {0x04, load}}},
      {"a value split across frames, the last frame padded",
       {"00E", "41 0D 3C 05 5A 0C", "1A F8 0F 48 11 26 04", "38 00 00 00 00 00 00"},
       {{0x0D, 60}, {0x05, 50}, {0x0C, 1726}, {0x0F, 32}, {0x11, throttle}, {0x04, load}}},
      {"only the first value", {"41 0C 1A F8"}, {{0x0C, 1726}}},
      {"some values left out", {"41 0C 1A F8 0F 48"}, {{0x0C, 1726}, {0x0F, 32}}},
      {"cut short before its count", {"00E", "41 0C 1A F8 0D 3C 05"}, {{0x0C, 1726}, {0x0D, 60}}},
      {"a value cut in half", {"41 0D 3C 42 31"}, {{0x0D, 60}}},
      {"a PID of unknown size ends the walk", {"41 0C 1A F8 A5 01 0D 3C"}, {{0x0C, 1726}}},
      {"a refusal", {"7F 01 12"}, {}},
      {"nobody answered", {"NO DATA"}, {}},
  };
  for (const auto& c : cases) {
    // Whole maps are compared, so an extra or a missing PID fails the case.
    EXPECT_EQ(DiagnosticsEngine::decode_pid_values(elm327::assemble_messages(c.lines)), c.values) << c.name;
  }
}

// Also checks that each parsed code carries the requested status and no description, and returns
// just the codes.
std::vector<std::string> codes_of(const std::vector<DTC>& dtcs, DTCStatus status) {
  std::vector<std::string> codes;
  for (const auto& dtc : dtcs) {
    EXPECT_EQ(dtc.status, status);
    EXPECT_FALSE(dtc.description);
    codes.push_back(dtc.code);
  }
  return codes;
}

TEST(ParseDtcResponse, Cases) {
  using S = DTCStatus;
  struct Case {
    Lines lines;
    S status;
    std::vector<std::string> codes;
  };
  // Each code is two bytes. The top two bits give the letter P, C, B or U, the next two give the
  // first digit, and the remaining nibbles give the rest. C1 00 is 11 00 0001 then 00, so U0100.
  // 51 23 gives C1123. The first byte must be the service's answer for the status (43 stored, 47
  // pending, 4A permanent). An all-zero pair, as in 00 00, yields no code, and a lone trailing
  // byte is dropped.
  const std::vector<Case> cases = {
      {{"43 02 01 23 C1 00"}, S::stored, {"P0123", "U0100"}},
      {{"43 02 01 23 c1 00"}, S::stored, {"P0123", "U0100"}},
      {{"43020123C100"}, S::stored, {"P0123", "U0100"}},
      {{"43 00"}, S::stored, {}},
      {{"43 02 01 23 C1 00"}, S::pending, {}},  // not the pending header
      {{"47 01 03 00"}, S::pending, {"P0300"}},
      {{"4A 01 81 74"}, S::permanent, {"B0174"}},
      {{"43 03 01 23 00 00 04 56"}, S::stored, {"P0123", "P0456"}},
      {{"43 02 01 23 04"}, S::stored, {"P0123"}},  // incomplete code ignored
      {{"43 01 0A 12"}, S::stored, {"P0A12"}},
      {{"43 01 51 23"}, S::stored, {"C1123"}},
      // Three codes take two frames: the byte count comes first and the last frame is padded.
      {{"008", "43 03 01 23 C1 00", "04 56 55 55 55 55 55"}, S::stored, {"P0123", "U0100", "P0456"}},
      {{"00C", "0: 43 05 01 23 C1 00", "1: 04 56 81 74 01 71 AA"},
       S::stored,
       {"P0123", "U0100", "P0456", "B0174", "P0171"}},
      // Headers on: two modules answering, one of them in two frames.
      {{"7E8 10 08 43 03 01 23 C1 00", "7E9 04 43 01 04 56", "7E8 21 01 71 AA AA AA AA AA"},
       S::stored,
       {"P0123", "U0100", "P0171", "P0456"}},
      // Adapter text among the lines is never a code.
      {{"43 01 01 23", "CAN ERROR"}, S::stored, {"P0123"}},
      {{"NO DATA"}, S::stored, {}},
      {{}, S::stored, {}},
  };
  for (const auto& c : cases) {
    // Prints the input lines on any failure here, since the EXPECTs inside codes_of carry no case
    // label.
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(codes_of(DiagnosticsEngine::parse_dtc_response(elm327::assemble_messages(c.lines), c.status),
                       c.status),
              c.codes);
  }
}

// ReadDTCInformation records: code (two bytes), failure type, status (bit 3 confirmed, bit 2 pending).
TEST(ParseDtcInformation, Cases) {
  using S = DTCStatus;
  // B1081 confirmed; B1318 twice, with two failure types; U3000 pending only.
  const Lines body = {"013", "0: 59 02 FF 90 81 00", "1: 08 93 18 13 28 93 18", "2: 1C 0C F0 00 49 04 AA"};
  struct Case {
    Lines lines;
    S status;
    std::vector<std::string> codes;
  };
  // After 59 02 FF each record is four bytes. In the body, 0x13 = 19 bytes is 3 + four records,
  // and the AA padding is dropped. Stored takes records with bit 3 of the status, pending those
  // with bit 2. 0x28 has only bit 3, and 0x0C has both. A code seen in two records is listed once.
  // Permanent, another service, or another report type yields nothing.
  const std::vector<Case> cases = {
      {body, S::stored, {"B1081", "B1318"}},
      {body, S::pending, {"B1318", "U3000"}},
      {body, S::permanent, {}},
      {{"59 02 FF"}, S::stored, {}},
      {{"59 02 FF 01 23 00 0C"}, S::stored, {"P0123"}},  // both bits
      {{"59 02 FF 01 23 00 0C"}, S::pending, {"P0123"}},
      {{"59 02 FF 01 23 00 04"}, S::stored, {}},
      {{"59 02 FF 01 23 00"}, S::stored, {}},     // a record cut short
      {{"43 02 01 23 C1 00"}, S::stored, {}},     // the OBD-II answer is another service
      {{"59 0A FF 01 23 00 08"}, S::stored, {}},  // another report type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(codes_of(DiagnosticsEngine::parse_dtc_information(elm327::assemble_messages(c.lines), c.status),
                       c.status),
              c.codes);
  }
}

TEST(Readiness, BitsGiveTheMonitorStatuses) {
  using R = ReadinessStatus;
  const auto statuses = [](const std::vector<ReadinessMonitor>& monitors) {
    std::vector<R> out;
    for (const auto& m : monitors) out.push_back(m.status);
    return out;
  };
  // The first byte gives MIL on from bit 7 and the count from the low seven bits: 0x83 gives on,
  // 3. For the continuous monitors, 0x07 marks bits 0-2 supported with no incomplete bits. For the
  // eight others, 0x65 (bits 0, 2, 5, 6) marks support and 0x04 (bit 2) marks incomplete, which
  // gives the pattern below. The last argument becomes timestamp_ms.
  const auto r = DiagnosticsEngine::readiness_from_bytes(0x83, 0x07, 0x65, 0x04, 42);
  EXPECT_TRUE(r.mil_on);
  EXPECT_EQ(r.dtc_count, 3u);
  EXPECT_EQ(statuses(r.continuous_monitors), (std::vector<R>{R::complete, R::complete, R::complete}));
  EXPECT_EQ(statuses(r.non_continuous_monitors),
            (std::vector<R>{R::complete, R::not_applicable, R::incomplete, R::not_applicable,
                            R::not_applicable, R::complete, R::complete, R::not_applicable}));
  EXPECT_EQ(r.non_continuous_monitors[2].description,
            "Checks fuel vapor capture and purge — requires cold start + idle");
  EXPECT_EQ(r.timestamp_ms, 42u);

  // 0x17 adds bit 4 to 0x07, which marks the first continuous monitor incomplete.
  const auto misfire = DiagnosticsEngine::readiness_from_bytes(0x00, 0x17, 0x00, 0x00, 0);
  EXPECT_FALSE(misfire.mil_on);
  EXPECT_EQ(statuses(misfire.continuous_monitors), (std::vector<R>{R::incomplete, R::complete, R::complete}));

  const auto sample = DiagnosticsEngine::mock_im_readiness(7);
  EXPECT_TRUE(sample.mil_on);
  EXPECT_EQ(sample.dtc_count, 3u);
  EXPECT_EQ(sample.non_continuous_monitors[1].description, "Not equipped on this vehicle");
  EXPECT_EQ(sample.non_continuous_monitors[7].key, "egr_vvt");
  EXPECT_EQ(sample.non_continuous_monitors[7].status, R::incomplete);
}

TEST(SampleData, LiveDataDriftsAndCodesFollowTheAddress) {
  // Live sample data depends only on the timestamp: one second apart gives a different rpm, speed
  // stays 0, and rpm at this time is within 65 of 750.
  const auto a = DiagnosticsEngine::synthetic_live_data(1'700'000'000'000);
  const auto b = DiagnosticsEngine::synthetic_live_data(1'700'000'001'000);
  EXPECT_NE(a.rpm, b.rpm);
  EXPECT_EQ(a.speed, 0);
  EXPECT_EQ(b.timestamp_ms, 1'700'000'001'000u);
  EXPECT_NEAR(a.rpm, 750, 65);

  // Sample codes follow the module address. An address with no sample codes still gets a result
  // named "Module 0x" plus the address.
  EXPECT_EQ(DiagnosticsEngine::mock_read_dtcs("7E0", DTCStatus::stored).dtcs.size(), 2u);
  EXPECT_EQ(DiagnosticsEngine::mock_read_dtcs("726", DTCStatus::pending).dtcs[0],
            (DTC{"B1081", DTCStatus::pending, std::nullopt}));
  EXPECT_TRUE(DiagnosticsEngine::mock_read_dtcs("7E0", DTCStatus::permanent).dtcs.empty());
  EXPECT_EQ(DiagnosticsEngine::mock_read_dtcs("7B0", DTCStatus::stored).module_name, "Module 0x7B0");
  // The confirmation text's exact length is pinned, so any change to its wording fails here.
  EXPECT_EQ(kClearDtcsConfirmation.size(), 20u);
}

}  // namespace
}  // namespace kestrune::obd::diagnostics
