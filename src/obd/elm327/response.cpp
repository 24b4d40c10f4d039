#include "obd/elm327/response.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "util/text.hpp"

namespace kestrune::obd::elm327 {

namespace {

// "A: 46 57" -> "46 57". An ELM327 numbers the frames of a long answer with one hex digit
// that wraps after F; some adapters count on with two digits.
std::string_view strip_frame_index(std::string_view piece) {
  const auto colon = piece.find(':');
  if (colon != 1 && colon != 2) return piece;
  return util::is_hex(piece.substr(0, colon)) ? util::trim(piece.substr(colon + 1)) : piece;
}

// The lowest byte an answer can open with: a positive reply is the service plus 0x40.
constexpr std::uint8_t kFirstServiceReply = 0x40;

// The bytes of a line of hex, spaced ("41 00 BE") or not ("4100BE"); nothing for any other text.
std::optional<std::vector<std::uint8_t>> line_bytes(std::string_view line) {
  std::string compact;
  compact.reserve(line.size());
  for (const char c : line) {
    if (c != ' ') compact.push_back(c);
  }
  if (compact.empty() || compact.size() % 2 != 0) return std::nullopt;
  return util::parse_hex(compact);
}

// A line that starts with the sender's identifier (headers on): "7E8 06 41 00 ...",
// "7E806410000" or "18 DA F1 10 06 41 00 ...". Answers the sender and the rest of the line.
std::optional<std::pair<std::string, std::string_view>> split_header(std::string_view line) {
  if (line.size() > 4 && line[3] == ' ' && util::is_hex(line.substr(0, 3))) {
    return std::pair{std::string(line.substr(0, 3)), util::trim(line.substr(4))};
  }
  // Without spaces the 11-bit identifier makes the line odd in length.
  if (line.find(' ') == std::string_view::npos && line.size() > 5 && line.size() % 2 == 1 &&
      util::is_hex(line)) {
    return std::pair{std::string(line.substr(0, 3)), line.substr(3)};
  }
  // A 29-bit physical answer: priority 18, format DA, then target and source.
  if (line.size() > 12 && (line.starts_with("18 DA ") || line.starts_with("18 DB ")) && line[8] == ' ' &&
      line[11] == ' ') {
    std::string sender;
    for (const char c : line.substr(0, 11)) {
      if (c != ' ') sender.push_back(c);
    }
    if (util::is_hex(sender)) return std::pair{std::move(sender), util::trim(line.substr(12))};
  }
  return std::nullopt;
}

// Frames of one sender's messages, with headers on: the control byte says what each frame is.
class FramedAssembler {
 public:
  explicit FramedAssembler(std::vector<Message>& out) : out_(out) {}

  // Answers false when the frame makes no sense as a transport frame.
  bool add(const std::string& sender, const std::vector<std::uint8_t>& frame) {
    if (frame.empty()) return false;
    const std::uint8_t kind = frame[0] >> 4;
    const std::size_t low = frame[0] & 0x0F;
    auto open = open_.find(sender);
    switch (kind) {
      case 0: {  // single frame: its length, then the data
        if (low == 0 || frame.size() < 1 + low) return false;
        out_.push_back(
            {sender, {frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(low)}, true});
        return true;
      }
      case 1: {  // first frame: a 12-bit length, then the first data
        if (frame.size() < 2) return false;
        if (open != open_.end()) out_[open->second.index].complete = false;
        const std::size_t length = (low << 8) | frame[1];
        out_.push_back({sender, {}, false});
        open_[sender] = {out_.size() - 1, length};
        append(out_.size() - 1, length, std::span(frame).subspan(2));
        return true;
      }
      case 2: {  // consecutive frame
        if (open == open_.end()) return false;
        append(open->second.index, open->second.length, std::span(frame).subspan(1));
        if (out_[open->second.index].complete) open_.erase(open);
        return true;
      }
      case 3:  // flow control, from the adapter's side of the talk
        return true;
      default:
        return false;
    }
  }

 private:
  struct Open {
    std::size_t index;
    std::size_t length;
  };

  void append(std::size_t index, std::size_t length, std::span<const std::uint8_t> data) {
    auto& bytes = out_[index].bytes;
    const auto take = std::min(length - std::min(length, bytes.size()), data.size());
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    out_[index].complete = bytes.size() >= length;
  }

  std::vector<Message>& out_;
  std::map<std::string, Open> open_;
};

}  // namespace

std::vector<std::string> clean_response(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    const auto piece_end = end == std::string_view::npos ? text.size() : end;
    // The index comes off first, so that what follows it is judged like any other line.
    const std::string_view piece = strip_frame_index(util::trim(text.substr(start, piece_end - start)));
    start = piece_end + 1;

    if (piece.empty() || piece == ">") continue;
    if (util::contains(piece, "SEARCHING")) continue;
    if (piece.size() > 6 && piece.starts_with("STOPPED")) continue;
    lines.emplace_back(piece);
  }
  return lines;
}

std::vector<std::string> clean_response(std::span<const std::uint8_t> raw) {
  return clean_response(util::utf8_lossy(raw));
}

void remove_echo(std::vector<std::string>& lines, std::string_view command) {
  const std::string echo = util::to_upper(command);
  std::erase_if(lines, [&](const std::string& line) { return util::to_upper(line) == echo; });
}

std::string list_notation(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const auto& line : lines) {
    if (out.size() > 1) out += ", ";
    out += '"';
    for (const char c : line) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

bool is_byte_count_line(std::string_view line) {
  return line.size() == 3 && util::is_hex(line);
}

const Message* AssembledAnswer::find(std::span<const std::uint8_t> prefix) const {
  for (const auto& message : messages) {
    if (message.bytes.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), message.bytes.begin()))
      return &message;
  }
  return nullptr;
}

AssembledAnswer assemble_messages(const std::vector<std::string>& lines) {
  AssembledAnswer answer;
  FramedAssembler framed(answer.messages);
  // A long message with headers off: where it sits in the list (kNone: none is open) and how
  // long it is.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t open = kNone;
  std::size_t expected = 0;
  const auto close_open = [&] {
    if (open != kNone) answer.messages[open].complete = answer.messages[open].bytes.size() >= expected;
    open = kNone;
  };

  for (const auto& original : lines) {
    const std::string upper = util::to_upper(util::trim(original));
    const std::string_view line = strip_frame_index(upper);
    if (line.empty()) continue;

    if (line.size() == upper.size() && is_byte_count_line(line)) {
      close_open();
      expected = std::stoul(std::string(line), nullptr, 16);
      answer.messages.push_back({{}, {}, expected == 0});
      if (expected > 0) open = answer.messages.size() - 1;
      continue;
    }
    if (open != kNone) {
      // Frames of a long answer carry on where the last one stopped; the last is padded.
      auto bytes = line_bytes(line);
      if (!bytes) {
        answer.notices.emplace_back(original);
        continue;
      }
      auto& message = answer.messages[open].bytes;
      const auto take = std::min(expected - message.size(), bytes->size());
      message.insert(message.end(), bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(take));
      if (message.size() >= expected) close_open();
      continue;
    }
    if (auto header = split_header(line)) {
      auto bytes = line_bytes(header->second);
      if (bytes && framed.add(header->first, *bytes)) continue;
      answer.notices.emplace_back(original);
      continue;
    }
    if (auto bytes = line_bytes(line)) {
      // Every answer opens with its service byte (0x40 and up, or 7F); a line that cannot open
      // one carries on the line before it, as some adapters split an answer without a count.
      if (bytes->front() < kFirstServiceReply && !answer.messages.empty() &&
          answer.messages.back().sender.empty()) {
        auto& previous = answer.messages.back().bytes;
        previous.insert(previous.end(), bytes->begin(), bytes->end());
      } else {
        answer.messages.push_back({{}, std::move(*bytes), true});
      }
      continue;
    }
    answer.notices.emplace_back(original);
  }
  close_open();
  return answer;
}

}  // namespace kestrune::obd::elm327
