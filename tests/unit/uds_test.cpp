// The ISO 14229 requests as the link sends them, and the judges of their answers.
#include <gtest/gtest.h>

#include "obd/elm327/response.hpp"
#include "obd/uds/services.hpp"

namespace kestrune::obd::uds {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Builds the assembled answer from the adapter's printed lines, as the link would receive it.
elm327::AssembledAnswer answer(const Lines& lines) {
  return elm327::assemble_messages(lines);
}

TEST(UdsServices, RequestsAsTheLinkSendsThem) {
  // Each request is the service byte followed by its parameters as hex text; as_built_did(n) is DE
  // and n as two hex digits, so block 0x2A written with 0102A0 becomes 2EDE2A0102A0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {session_control(Session::default_session), "1001"},
      {session_control(Session::extended_session), "1003"},
      {tester_present(), "3E00"},
      {read_data_by_identifier("F190"), "22F190"},
      {read_data_by_identifier(as_built_did(1)), "22DE01"},
      {write_data_by_identifier(as_built_did(0x2A), "0102A0"), "2EDE2A0102A0"},
      {read_dtc_information(), "1902FF"},
      {clear_diagnostic_information(), "14FFFFFF"},
      {as_built_did(0xFF), "DEFF"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(request, expected);
}

TEST(UdsServices, AsBuiltIdentifiersAndTheirBlocks) {
  // Every block from 1 to 0xFF survives the round trip through its identifier; DE00 among the
  // rejects below shows block 0 is not one.
  for (int n = 1; n <= 0xFF; ++n) {
    const auto block = static_cast<std::uint8_t>(n);
    EXPECT_EQ(as_built_block(as_built_did(block)), block) << as_built_did(block);
  }
  EXPECT_EQ(as_built_block("de2a"), 0x2A);
  for (const auto* other : {"DE00", "DF01", "F190", "DE1", "DE0102", "DEZZ", ""})
    EXPECT_EQ(as_built_block(other), std::nullopt) << other;
}

TEST(UdsServices, PositiveAnswersAfterResponsePending) {
  // 7F 10 78 is a response-pending refusal, so the judges look past it to the positive 50 03 that
  // follows; its last two bytes, 0x01F4 = 500, in units of 10 ms give 5000 ms.
  const auto session = answer({"7F 10 78", "50 03 00 32 01 F4"});
  EXPECT_TRUE(session_started(session, Session::extended_session));
  EXPECT_FALSE(session_started(session, Session::default_session));
  EXPECT_FALSE(session_started(answer({"7F 10 22"}), Session::extended_session));
  // P2* in units of 10 ms; a session answer without it, or with none given, announces nothing.
  EXPECT_EQ(announced_p2_star(session), 5000ms);
  EXPECT_EQ(announced_p2_star(answer({"50 03 00 32 00 00"})), std::nullopt);
  EXPECT_EQ(announced_p2_star(answer({"50 03"})), std::nullopt);

  const auto written = answer({"7F 2E 78", "6E DE 01"});
  EXPECT_TRUE(write_confirmed(written, "DE01"));
  EXPECT_TRUE(write_confirmed(written, "de01"));
  EXPECT_FALSE(write_confirmed(written, "DE02"));
  EXPECT_FALSE(write_confirmed(answer({"7F 2E 22"}), "DE01"));

  // read_data_answer returns the whole message, so its five bytes include 62 and the identifier F1
  // 90 before the data 31 46.
  const auto read = answer({"7F 22 78", "62 F1 90 31 46"});
  ASSERT_NE(read_data_answer(read, "F190"), nullptr);
  EXPECT_EQ(read_data_answer(read, "F190")->bytes.size(), 5u);
  EXPECT_EQ(read_data_answer(read, "F191"), nullptr);
  EXPECT_EQ(read_data_answer(read, "F1"), nullptr) << "an identifier is two bytes";

  EXPECT_TRUE(diagnostic_information_cleared(answer({"7F 14 78", "54"})));
  EXPECT_FALSE(diagnostic_information_cleared(answer({"7F 14 22"})));

  // 59 is the positive answer to 19; only subfunction 02 followed by its availability-mask byte is
  // accepted, with or without codes after it.
  const std::vector<std::pair<Lines, bool>> reports = {
      {{"59 02 FF 01 23 00 08"}, true},
      {{"59 02 FF"}, true},  // no codes
      {{"59 02"}, false},    // no availability mask
      {{"59 01 FF 00 01"}, false},
      {{"7F 19 31"}, false},
  };
  for (const auto& [lines, judged] : reports)
    EXPECT_EQ(reports_dtcs_by_status(answer(lines).messages.front().bytes), judged) << lines.front();
}

}  // namespace
}  // namespace kestrune::obd::uds
