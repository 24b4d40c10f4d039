/*
 * Tests that a replay built from a problem report answers adapter commands with the replies
 * recorded for them. The report mixes adapter-level lines with lines tagged by network. The test
 * sets a header and then sends requests, which are answered from the exchanges recorded under that
 * header, in recorded order, with the last answer repeated. It also checks that durations scale
 * with the replay speed, that unrecorded commands get fallback answers, and that a report without
 * exchanges is refused.
 */
#include "sim/src/replay.hpp"

#include <gtest/gtest.h>

namespace kestrune::sim {
namespace {

using std::chrono::milliseconds;

// One TX at 1.220 is followed by two RX lines at 1.300 and 1.301, and the test expects them as one
// two-line answer. The same read is written "22 DE 01" under HS-CAN and "22DE01" under MS-CAN.
constexpr std::string_view kRecording =
    "Kestrune problem report\n"
    "2026-12-17T10:00:00.000Z - TX: ATZ\n"
    "2026-12-17T10:00:00.900Z - RX: ELM327 v1.5\n"
    "2026-12-17T10:00:01.000Z HS-CAN TX: ATSH7E0\n"
    "2026-12-17T10:00:01.010Z HS-CAN RX: OK\n"
    "2026-12-17T10:00:01.020Z HS-CAN TX: 22 DE 01\n"
    "2026-12-17T10:00:01.060Z HS-CAN RX: 62 DE 01 AA\n"
    "2026-12-17T10:00:01.100Z HS-CAN Switching to MS-CAN...\n"
    "2026-12-17T10:00:01.200Z MS-CAN TX: ATSH726\n"
    "2026-12-17T10:00:01.210Z MS-CAN RX: OK\n"
    "2026-12-17T10:00:01.220Z MS-CAN TX: 22DE01\n"
    "2026-12-17T10:00:01.300Z MS-CAN RX: 62 DE 01 01\n"
    "2026-12-17T10:00:01.301Z MS-CAN RX: 62 DE 01 02\n"
    "2026-12-17T10:00:02.000Z MS-CAN TX: 22DE01\n"
    "2026-12-17T10:00:02.050Z MS-CAN RX: 7F 22 31\n";

std::string text(const Reply& reply) {
  return reply.text();
}

TEST(Replay, AnswersEachRequestUnderItsHeaderInTheRecordedOrder) {
  auto replay = Replay::parse(kRecording);
  ASSERT_TRUE(replay) << replay.error();
  replay->set_speed(0.5);
  // The lower-case "atz" still matches the recorded "ATZ".
  const auto banner = replay->answer("atz");
  EXPECT_EQ(text(banner), "ELM327 v1.5\r\r>");
  EXPECT_EQ(banner.duration(), milliseconds(450)) << "the recorded 900 ms, at half speed";

  EXPECT_EQ(text(replay->answer("ATSH726")), "OK\r\r>");
  // The BCM's answers, in order, then the last one again; the PCM's own answer under its header.
  EXPECT_EQ(text(replay->answer("22DE01")), "62 DE 01 01\r62 DE 01 02\r\r>");
  // The spaced spelling matches the recorded "22DE01" under header 726, so it takes the next
  // recorded answer, the refusal.
  EXPECT_EQ(text(replay->answer("22 DE 01")), "7F 22 31\r\r>");
  EXPECT_EQ(text(replay->answer("22DE01")), "7F 22 31\r\r>");
  EXPECT_EQ(text(replay->answer("ATSH7E0")), "OK\r\r>");
  EXPECT_EQ(text(replay->answer("22DE01")), "62 DE 01 AA\r\r>");

  // What the recording never saw: what an adapter says to it.
  EXPECT_EQ(text(replay->answer("ATPB8104")), "?\r\r>");
  // Here an AT command the recording lacks gets "?", while an OBD request gets NO DATA.
  EXPECT_EQ(text(replay->answer("0100")), "NO DATA\r\r>");
}

// The heading alone, with no timestamped TX/RX lines, makes parse return an error rather than an
// empty replay.
TEST(Replay, ARecordingWithoutExchangesIsRefused) {
  const auto replay = Replay::parse("Kestrune problem report\nno trace here\n");
  ASSERT_FALSE(replay);
  EXPECT_NE(replay.error().find("no adapter exchange"), std::string::npos) << replay.error();
}

}  // namespace
}  // namespace kestrune::sim
