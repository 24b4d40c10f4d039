/*
 * Exercises a bounded in-memory ring of timestamped adapter lines and its optional copy to
 * rotating files. Lines go in through add with a network name, come out of lines() oldest first,
 * and total counts every line ever added. write_through turns the file copy on and returns an
 * error text only when it cannot, and flush waits up to a timeout for the files to catch up.
 */
#include "util/trace_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_data_dir.hpp"

namespace kestrune::util {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The stamp holds no space, so everything after the first space is the network and the text.
std::string text_after_stamp(const std::string& line) {
  return line.substr(line.find(' ') + 1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TraceLog, KeepsTheNewestLinesInOrderWithTimeAndNetwork) {
  TraceLog log(3);
  log.add("", "TX: ATZ");
  log.add("HS-CAN", "TX: 0100");
  log.add("HS-CAN", "RX: 41 00 BE 3E B8 13");
  log.add("MS-CAN", "TX: 22DE01");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(text_after_stamp(lines[0]), "HS-CAN TX: 0100");
  EXPECT_EQ(text_after_stamp(lines[1]), "HS-CAN RX: 41 00 BE 3E B8 13");
  EXPECT_EQ(text_after_stamp(lines[2]), "MS-CAN TX: 22DE01");
  // Four lines went into a ring of three, so the oldest, TX: ATZ, is gone from lines but still
  // counted.
  EXPECT_EQ(log.total(), 4u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z HS-CAN TX: 0100)")))
      << lines[0];
  // An empty network prints as "-" in the formatted line.
  EXPECT_EQ(TraceLog::format(std::chrono::system_clock::time_point{1'700'000'000'123ms}, "", "TX: ATZ"),
            "2023-11-14T22:13:20.123Z - TX: ATZ");
}

TEST(TraceLog, WritesThroughToFilesThatRotateAndStayBounded) {
  test::TempDataDir dir;
  TraceLog log;
  TraceLog::Files files{dir.root() / "logs"};
  files.max_bytes = 200;
  files.keep = 3;
  ASSERT_FALSE(log.write_through(files));
  // Forty lines of about 44 bytes each come to roughly 1760 bytes, far beyond three 200-byte
  // files, so rotation has to run and drop the oldest file.
  for (int i = 0; i < 40; ++i) log.add("HS-CAN", "RX: line " + std::to_string(i));
  ASSERT_TRUE(log.flush(60s));

  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(files.folder)) written.push_back(entry.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written,
            (std::vector<fs::path>{"adapter-trace.1.log", "adapter-trace.2.log", "adapter-trace.log"}));
  for (const auto& name : written) EXPECT_LE(fs::file_size(files.folder / name), 200u) << name;
  // The newest line is in the current file (or, just rotated, in the one before it), and each
  // file holds whole lines.
  const auto current = read_file(files.folder / "adapter-trace.log");
  const auto previous = read_file(files.folder / "adapter-trace.1.log");
  EXPECT_NE((current + previous).find("HS-CAN RX: line 39\n"), std::string::npos);
  EXPECT_EQ(previous.back(), '\n');
  // Memory still holds every line: the files are the copy, not the store.
  EXPECT_EQ(log.lines().size(), 40u);
}

TEST(TraceLog, AFolderThatCannotBeMadeIsSaidAndTheRingGoesOn) {
  test::TempDataDir dir;
  // A plain file sits where the folder would go, so the trace folder beneath it cannot be created.
  std::ofstream(dir.root() / "not-a-folder") << "x";
  TraceLog log;
  const auto refused = log.write_through({dir.root() / "not-a-folder" / "logs"});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("Cannot make the trace folder"), std::string::npos) << *refused;
  log.add("", "TX: ATZ");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.flush(1s));
}

}  // namespace
}  // namespace kestrune::util
