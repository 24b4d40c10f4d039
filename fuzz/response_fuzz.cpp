// Cleaning of raw adapter answers: clean_response, remove_echo, is_byte_count_line,
// list_notation, and the message assembler over the cleaned lines.
#include <algorithm>
#include <span>

#include "fuzz_support.hpp"
#include "obd/elm327/response.hpp"
#include "util/text.hpp"

using namespace kestrune;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = obd::elm327::clean_response(std::span(data, size));
  for (const auto& line : lines) {
    require(!line.empty() && line != ">");
    require(util::trim(line) == line);
    require(line.find_first_of("\r\n") == std::string::npos);
    require(line.find("SEARCHING") == std::string::npos);
    if (obd::elm327::is_byte_count_line(line)) require(line.size() == 3 && fuzz::is_hex_text(line));
  }

  // Any line can be the echo; every line equal to it in any letter case goes, the rest stay
  // in order.
  const std::string echo = lines.empty() ? std::string(fuzz::text_of(data, std::min<std::size_t>(size, 8)))
                                         : lines[lines.size() / 2];
  auto without = lines;
  obd::elm327::remove_echo(without, echo);
  std::vector<std::string> expected;
  for (const auto& line : lines) {
    if (util::to_upper(line) != util::to_upper(echo)) expected.push_back(line);
  }
  require(without == expected);

  // Every line is either data or a notice; no message holds more bytes than its lines carried.
  const auto answer = obd::elm327::assemble_messages(lines);
  std::size_t carried = 0;
  for (const auto& line : lines) carried += line.size() / 2;
  std::size_t assembled = 0;
  for (const auto& message : answer.messages) {
    assembled += message.bytes.size();
    require(message.sender.empty() || fuzz::is_hex_text(message.sender));
  }
  require(assembled <= carried);
  require(answer.notices.size() <= lines.size());

  const std::string listed = obd::elm327::list_notation(lines);
  require(listed.front() == '[' && listed.back() == ']');
  require(lines.empty() == (listed == "[]"));
  return 0;
}
