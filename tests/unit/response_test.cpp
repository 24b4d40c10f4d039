/*
 * Tests how adapter replies become data. clean_response splits raw text into lines and drops the
 * prompt, blank lines, search and stop notices and frame indices, and remove_echo drops the echoed
 * command whatever its case. assemble_messages joins lines into messages, each with a header,
 * bytes and a completeness flag, and sets adapter text apart as notices, which find then searches
 * by leading bytes. hex_spaced is also used here to build frames.
 */
#include "obd/elm327/response.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace kestrune::obd::elm327 {
namespace {

using Lines = std::vector<std::string>;

// Indices are stripped from single hex digits and from two-digit lines such as 10: and 12:, while
// 123: and G: are not indices and stay; NO DATA is kept here as a line.
TEST(CleanResponse, Cases) {
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"41 00 BE 3F A8 13\r\r>", {"41 00 BE 3F A8 13"}},
      {"SEARCHING...\r41 00 BE 3F A8 13\r\r>", {"41 00 BE 3F A8 13"}},
      {"014\r0: 49 02 01 31 46 54\r1: 46 57 31 45 35 30 50\r2: 46 41 31 32 33 34 35\r\r>",
       {"014", "49 02 01 31 46 54", "46 57 31 45 35 30 50", "46 41 31 32 33 34 35"}},
      {"9: 01 02\r10: 03\r12: 04 05\r>", {"01 02", "03", "04 05"}},
      {"9: 01 02\rA: 03\rF: 06\r0: 07\r>", {"01 02", "03", "06", "07"}},  // hex indices wrap after F
      {"123: 45\rG: 12\r>", {"123: 45", "G: 12"}},                        // not a frame index
      {"0:\r1:   \r>", {}},                                               // index with nothing after it
      // after an index, the prompt and the notices are still not lines
      {"014\r0: 49 02 01 31 46 54\r1:>\r", {"014", "49 02 01 31 46 54"}},
      {"0: SEARCHING...\r1: 41 00\r2: STOPPED.\r>", {"41 00"}},
      {"STOPPED\r>", {}},
      {"STOPPED.\r>", {}},
      {"BUS SEARCHING\r>", {}},
      {"NO DATA\r\r>", {"NO DATA"}},
      {"  OK  \n\r\n>", {"OK"}},
      {"41 0C 0B\r\n41 0C 0C\r\n>", {"41 0C 0B", "41 0C 0C"}},
      {">", {}},
      {"", {}},
      {"ELM327 v1.5\r\r>", {"ELM327 v1.5"}},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(clean_response(std::string_view(raw)), expected) << raw;
  }
}

TEST(CleanResponse, EchoIsRemovedWhateverTheLetterCase) {
  Lines lines = clean_response(std::string_view("atz\r\rELM327 v1.5\r\r>"));
  // remove_echo compares without letter case, so a lower-case echo of ATZ and an upper-case echo
  // of atsh7e0 are both removed.
  remove_echo(lines, "ATZ");
  EXPECT_EQ(lines, Lines{"ELM327 v1.5"});

  lines = clean_response(std::string_view("0100\r41 00 BE 3F A8 13\r\r>"));
  remove_echo(lines, "0100");
  EXPECT_EQ(lines, Lines{"41 00 BE 3F A8 13"});

  lines = {"ATSH7E0", "OK"};
  remove_echo(lines, "atsh7e0");
  EXPECT_EQ(lines, Lines{"OK"});
}

TEST(CleanResponse, InvalidUtf8IsReplacedNotDropped) {
  // 0xFF is invalid alone, and 0xE2 0x82 is a three-byte sequence cut short; each becomes one
  // U+FFFD, EF BF BD, so the text around them is kept.
  const std::vector<std::uint8_t> raw = {'4', '1', 0xFF, ' ', '0', '0', 0xE2, 0x82, '\r', '>'};
  EXPECT_EQ(clean_response(std::span<const std::uint8_t>(raw)), Lines{"41\xEF\xBF\xBD 00\xEF\xBF\xBD"});
}

using Bytes = std::vector<std::uint8_t>;

// Every form of answer the decoders meet, through the one assembler.
TEST(AssembleMessages, Cases) {
  // A long identifier: 0x82 bytes take 19 frames, so the indices run 0-F and wrap to 0.
  Lines long_answer = {"082"};
  // 130 payload bytes: the bytes 62 F1 90, then 127 bytes cycling from 0x41 to 0x5A.
  Bytes long_bytes = {0x62, 0xF1, 0x90};
  for (int i = 0; i < 0x82 - 3; ++i) long_bytes.push_back(static_cast<std::uint8_t>(0x41 + i % 26));
  for (std::size_t at = 0, frame = 0; at < long_bytes.size(); ++frame) {
    // The first frame carries 6 bytes and each later one 7, so 6 + 18 × 7 = 132 covers 130 in 19
    // frames; the last holds 5 bytes and 2 of padding.
    const std::size_t take = frame == 0 ? 6 : 7;
    Bytes piece(long_bytes.begin() + static_cast<std::ptrdiff_t>(at),
                long_bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + take, long_bytes.size())));
    at += take;
    piece.resize(take, 0xAA);  // the last frame is padded
    // The index is one hex digit of the frame number, so frames 16 to 18 are labelled 0, 1 and 2
    // again.
    long_answer.push_back("0123456789ABCDEF"[frame % 16] + std::string(": ") + util::hex_spaced(piece));
  }
  ASSERT_GT(long_answer.size(), 17u);

  struct Case {
    const char* name;
    Lines lines;
    std::vector<Message> messages;
    Lines notices;
  };
  // A count line gives the length, so padding past it is dropped, and fewer bytes than counted, as
  // in "cut short", marks the message incomplete. With headers on, the ISO-TP first frame 10 0A
  // opens a 10-byte message that 21 continues, 03 is a single frame of 3 bytes, and frames are
  // grouped by header. Lines without a count simply join.
  const std::vector<Case> cases = {
      {"single frame", {"41 00 BE 3F A8 13"}, {{"", {0x41, 0x00, 0xBE, 0x3F, 0xA8, 0x13}, true}}, {}},
      {"multi-frame with count line, indices already removed",
       {"008", "43 03 01 23 04 56", "07 89 00 00 00 00 00"},
       {{"", {0x43, 0x03, 0x01, 0x23, 0x04, 0x56, 0x07, 0x89}, true}},
       {}},
      {"multi-frame with indices",
       {"008", "0: 43 03 01 23 04 56", "1: 07 89 AA AA AA AA AA"},
       {{"", {0x43, 0x03, 0x01, 0x23, 0x04, 0x56, 0x07, 0x89}, true}},
       {}},
      {"more than 16 frames", long_answer, {{"", long_bytes, true}}, {}},
      {"cut short", {"00A", "0: 62 DE 01 01 02 03"}, {{"", {0x62, 0xDE, 0x01, 0x01, 0x02, 0x03}, false}}, {}},
      {"two modules, headers off",
       {"41 00 BE 3F A8 13", "41 00 80 00 00 01"},
       {{"", {0x41, 0x00, 0xBE, 0x3F, 0xA8, 0x13}, true}, {"", {0x41, 0x00, 0x80, 0x00, 0x00, 0x01}, true}},
       {}},
      {"two modules, headers on, frames interleaved",
       {"7E8 10 0A 62 F1 90 31 46 54", "7E9 03 7F 22 31", "7E8 21 46 57 31 45 AA AA AA"},
       {{"7E8", {0x62, 0xF1, 0x90, 0x31, 0x46, 0x54, 0x46, 0x57, 0x31, 0x45}, true},
        {"7E9", {0x7F, 0x22, 0x31}, true}},
       {}},
      {"headers on, 29-bit", {"18 DA F1 10 03 41 0D 32"}, {{"18DAF110", {0x41, 0x0D, 0x32}, true}}, {}},
      {"headers on, no spaces", {"7E803410D32"}, {{"7E8", {0x41, 0x0D, 0x32}, true}}, {}},
      {"lower case, no spaces",
       {"008", "0:4303012304 56", "1:0789aaaaaaaaaa"},
       {{"", {0x43, 0x03, 0x01, 0x23, 0x04, 0x56, 0x07, 0x89}, true}},
       {}},
      {"an answer split without a count",
       {"62 DE 01 7D 0D", "00 00"},
       {{"", {0x62, 0xDE, 0x01, 0x7D, 0x0D, 0x00, 0x00}, true}},
       {}},
      {"negative answer", {"7F 19 11"}, {{"", {0x7F, 0x19, 0x11}, true}}, {}},
      {"NO DATA", {"NO DATA"}, {}, {"NO DATA"}},
      {"adapter text among data",
       {"62 DE 01 12", "CAN ERROR"},
       {{"", {0x62, 0xDE, 0x01, 0x12}, true}},
       {"CAN ERROR"}},
      {"refused line", {"?"}, {}, {"?"}},
  };
  for (const auto& c : cases) {
    const auto answer = assemble_messages(c.lines);
    EXPECT_EQ(answer.messages, c.messages) << c.name;
    EXPECT_EQ(answer.notices, c.notices) << c.name;
  }
}

TEST(AssembleMessages, FindsTheMessageThatAnswersTheRequest) {
  // find passes over the 7F 22 78 answer and returns the whole message that starts with the
  // requested bytes, or null when none does.
  const auto answer = assemble_messages({"7F 22 78", "62 DE 01 12 34"});
  ASSERT_NE(answer.find({0x62, 0xDE, 0x01}), nullptr);
  EXPECT_EQ(answer.find({0x62, 0xDE, 0x01})->bytes.size(), 5u);
  EXPECT_EQ(answer.find({0x62, 0xDE, 0x02}), nullptr);
}

TEST(HexSpaced, FormatsBytes) {
  // Each byte is two upper-case hex digits, separated by one space.
  const std::vector<std::uint8_t> bytes = {0x41, 0x00, 0xBE, 0x0D, 0x3E};
  EXPECT_EQ(util::hex_spaced(bytes), "41 00 BE 0D 3E");
  EXPECT_EQ(util::hex_spaced({}), "");
}

}  // namespace
}  // namespace kestrune::obd::elm327
