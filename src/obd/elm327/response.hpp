#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::obd::elm327 {

// Turns the raw bytes of one adapter answer into response lines: trimmed, never empty,
// never the prompt, no SEARCHING/STOPPED notices, and multi-frame indices removed (one hex
// digit that wraps after F, "0:" ... "F:" "0:", or two digits on adapters that count on).
// The byte-count line of a multi-frame answer stays as an ordinary line.
std::vector<std::string> clean_response(std::span<const std::uint8_t> raw);
std::vector<std::string> clean_response(std::string_view raw);

// Removes the adapter's echo of `command` (any letter case) from `lines`.
void remove_echo(std::vector<std::string>& lines, std::string_view command);

// Lines as they appear in traces and error texts: ["41 00 BE", "NO DATA"], or [] when empty.
std::string list_notation(const std::vector<std::string>& lines);

// Whether a line is the byte count that precedes a multi-frame answer ("014"): three hex
// digits, which no line of spaced bytes can be.
bool is_byte_count_line(std::string_view line);

// One module's answer to one request: the bytes it sent (service byte first), with the
// adapter's framing taken off.
struct Message {
  // The answering module's CAN identifier ("7E8", "18DAF110") when headers are shown;
  // empty when they are not.
  std::string sender;
  std::vector<std::uint8_t> bytes;
  // False when the answer ended before the byte count it announced.
  bool complete = true;

  friend bool operator==(const Message&, const Message&) = default;
};

// An answer's lines taken apart into messages and the adapter's own lines.
struct AssembledAnswer {
  std::vector<Message> messages;
  // Lines that carry no module data: NO DATA, CAN ERROR, ?, BUFFER FULL, OK and the like.
  std::vector<std::string> notices;

  // The first message whose bytes begin with `prefix`, if any.
  const Message* find(std::span<const std::uint8_t> prefix) const;
  const Message* find(std::initializer_list<std::uint8_t> prefix) const {
    return find(std::span<const std::uint8_t>(prefix.begin(), prefix.size()));
  }
};

// The one place where an answer's lines become module messages. It knows the forms an
// ELM327 prints:
//  - headers off: a single frame is a line of data bytes; a longer message is a byte-count
//    line ("014") followed by frames (with or without their "0:" ... "F:" indices), cut to
//    the count, since the last frame is padded;
//  - headers on (ATH1): each line is the sender's identifier, the transport's control byte
//    (single, first or consecutive frame) and data; frames are joined per sender, so two
//    modules answering at once give two messages;
//  - spaces on or off, either letter case.
// Lines that are not hex bytes are the adapter's notices, never data.
AssembledAnswer assemble_messages(const std::vector<std::string>& lines);

}  // namespace kestrune::obd::elm327
