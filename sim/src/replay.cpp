/*
 * Turns a recorded adapter trace into answer queues, one per request, and plays them back one
 * command at a time. parse walks the lines and keys each TX command by the header in force, which
 * earlier ATSH commands set. It adds the RX lines that follow, and the time they took, to the
 * newest answer of that request. answer keeps its own header from the host's ATSH commands in the
 * same way, takes the next recorded answer for the key, and falls back to the last one once the
 * queue is empty. Both sides use normalise and key, so a command as recorded and as sent meet
 * under one key.
 */
#include "sim/src/replay.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>

namespace kestrune::sim {

namespace {

using std::chrono::milliseconds;

// Files larger than this are not a trace or a report: refused before they are read.
constexpr std::uintmax_t kMaxRecording = 256u << 20;

// "2026-12-17T23:28:15.123Z": milliseconds since the epoch; nothing for another form.
std::optional<std::int64_t> stamp_ms(std::string_view stamp) {
  // Only the fixed layout is accepted: 24 characters with 'T', '.' and 'Z' in place. A stamp with
  // another number of fraction digits or a zone offset gives nothing, and parse then skips the
  // whole line.
  if (stamp.size() != 24 || stamp[10] != 'T' || stamp[19] != '.' || stamp[23] != 'Z') return std::nullopt;
  std::tm tm{};
  const std::string text(stamp.substr(0, 19));
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) return std::nullopt;
  int ms = 0;
  for (const char c : stamp.substr(20, 3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  // timegm reads the broken-down time as UTC, which matches the trailing Z; the three fraction
  // digits are added as milliseconds, so ".123Z" adds 123.
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

}  // namespace

std::string Replay::normalise(std::string_view command) {
  // The cut comes at the first " (", so "01 00 (supported)" becomes "0100" once the spaces go; "01
  // 00" and "0100" then share a key.
  if (const auto remark = command.find(" ("); remark != std::string_view::npos)
    command = command.substr(0, remark);
  std::string out;
  for (const char c : command) {
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string Replay::key(const std::string& header, const std::string& command) {
  // AT and ST commands ignore the header, so one recorded under one header still matches when
  // replayed under another; a request under header "7E0" gets the key "7E0|22F190".
  if (command.starts_with("AT") || command.starts_with("ST")) return command;
  return header + "|" + command;
}

std::optional<std::string> Replay::header_of(const std::string& command) {
  if (command.starts_with("ATSH")) return command.substr(4);
  return std::nullopt;
}

std::expected<Replay, std::string> Replay::parse(std::string_view recording) {
  Replay replay;
  std::string header;
  Queue* open = nullptr;  // the request whose answer lines follow
  std::int64_t sent_at = 0;
  std::size_t exchanges = 0;
  std::size_t number = 0;
  while (!recording.empty()) {
    const auto end = recording.find('\n');
    auto line = recording.substr(0, end);
    recording = end == std::string_view::npos ? std::string_view{} : recording.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // <time> <network> TX: ... / RX: ...
    const auto first = line.find(' ');
    // A line without time and network fields, or with an unreadable stamp, is not a trace line and
    // is skipped. This lets a whole problem report be fed in.
    if (first == std::string_view::npos) continue;
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const auto at = stamp_ms(line.substr(0, first));
    if (!at) continue;
    const auto rest = line.substr(second + 1);
    if (rest.starts_with("TX: ")) {
      const auto command = normalise(rest.substr(4));
      // operator[] creates the queue the first time a key is seen. Each TX adds an empty answer
      // that the following RX lines fill, so a request sent three times gets three answers in
      // order.
      auto& queue = replay.answers_[key(header, command)];
      queue.pending.push_back({});
      open = &queue;
      sent_at = *at;
      ++exchanges;
      // This comes after key(), so an ATSH command is keyed under the old header and the new one
      // applies from the next command.
      if (auto set = header_of(command)) header = std::move(*set);
    } else if ((rest.starts_with("RX: ") || rest.starts_with("RX (monitor): ")) && open) {
      // What a monitoring adapter heard belongs to the monitor command (ATMA) that started it.
      auto& recorded = open->pending.back();
      recorded.lines.emplace_back(rest.substr(rest.find(": ") + 2));
      // took is the gap from the TX to the latest RX line of the exchange, because each RX line
      // overwrites it; it is clamped at zero when a stamp is earlier than its TX.
      recorded.took = milliseconds(std::max<std::int64_t>(0, *at - sent_at));
    }
  }
  if (exchanges == 0) return std::unexpected("no adapter exchange (\"TX:\" lines) in the recording");
  // Every queue was created by a TX line and holds at least one entry, so back() is valid here.
  for (auto& [_, queue] : replay.answers_) queue.last = queue.pending.back();
  return replay;
}

std::expected<Replay, std::string> Replay::load(const std::filesystem::path& file) {
  std::error_code ec;
  // The size is checked before anything is read, so an oversized file is refused without loading
  // it.
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected("cannot read " + file.string() + ": " + ec.message());
  if (size > kMaxRecording) return std::unexpected(file.string() + " is too large for a recording");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(file.string() + ": " + parsed.error());
  return parsed;
}

Reply Replay::answer(std::string_view line) {
  const auto command = normalise(line);
  // The key uses the header from before this command, in the same order as parse, so an ATSH line
  // matches its recorded self.
  const auto k = key(header_, command);
  if (auto set = header_of(command)) header_ = std::move(*set);
  Recorded recorded;
  if (auto found = answers_.find(k); found != answers_.end()) {
    auto& queue = found->second;
    if (!queue.pending.empty()) {
      recorded = std::move(queue.pending.front());
      queue.pending.pop_front();
    } else {
      recorded = queue.last;
    }
  } else {
    recorded.lines = {command.starts_with("AT") || command.starts_with("ST") ? "?" : "NO DATA"};
  }
  std::string text;
  for (const auto& l : recorded.lines) text += l + "\r";
  const auto wait = milliseconds(
      static_cast<std::int64_t>(std::llround(static_cast<double>(recorded.took.count()) * speed_)));
  Reply reply;
  // Each line ends with a CR, then comes an empty line and the prompt, e.g. "NO DATA\r\r>".
  reply.chunks.push_back({wait, text + "\r>"});
  return reply;
}

}  // namespace kestrune::sim
