// Every standard value of service 01: the support bitmaps and the values of any PIDs, read up to
// six per request and parsed by the PID table.
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "obd/diagnostics/engine.hpp"
#include "util/text.hpp"

namespace kestrune::obd::diagnostics {

namespace asio = boost::asio;

namespace {

// One service 01 request asks for this many values at most (ISO 15765-4).
constexpr std::size_t kValuesPerRequest = 6;
constexpr unsigned kAttempts = 2;
constexpr std::uint8_t kAnswer = 0x41;

// Failures of the link rather than answers of the module: they say nothing of what it takes.
bool link_failure(const OBDError& error) {
  using K = OBDError::Kind;
  const auto kind = error.kind();
  return kind == K::Timeout || kind == K::AdapterDisconnected || kind == K::AdapterNotConnected ||
         kind == K::SerialPortError || elm327::ELM327Adapter::is_adapter_reset(error);
}

std::string hex(std::uint8_t byte) {
  return util::hex_compact(std::array<std::uint8_t, 1>{byte});
}

std::string request_for(std::span<const std::uint8_t> pids) {
  std::string request = "01";
  for (const auto pid : pids) request += hex(pid);
  return request;
}

PidReading failed(std::uint8_t pid, PidStatus status, std::string reason) {
  return {pid, find_pid_spec(pid), status, {}, std::move(reason)};
}

}  // namespace

std::vector<PidReading> DiagnosticsEngine::parse_pid_answer(const elm327::AssembledAnswer& answer,
                                                            std::span<const std::uint8_t> requested) {
  const bool single = requested.size() == 1;
  std::map<std::uint8_t, std::span<const std::uint8_t>> data;
  std::set<std::uint8_t> cut;
  std::optional<std::uint8_t> unknown;  // a PID of unknown size that ended a message
  for (const auto& message : answer.messages) {
    const std::span<const std::uint8_t> bytes(message.bytes);
    if (bytes.empty() || bytes[0] != kAnswer) continue;
    for (std::size_t at = 1; at < bytes.size();) {
      const auto pid = bytes[at];
      const auto* spec = find_pid_spec(pid);
      if (spec == nullptr) {
        // Asked alone, the rest of the message can only be its data.
        if (single && requested[0] == pid && at == 1) {
          data.emplace(pid, bytes.subspan(2));
        } else if (!unknown) {
          unknown = pid;
        }
        break;
      }
      if (at + 1 + spec->bytes > bytes.size()) {
        cut.insert(pid);
        break;
      }
      data.emplace(pid, bytes.subspan(at + 1, spec->bytes));
      at += 1 + spec->bytes;
    }
  }
  std::vector<PidReading> readings;
  for (const auto pid : requested) {
    const auto found = data.find(pid);
    const auto* spec = find_pid_spec(pid);
    if (found != data.end()) {
      std::vector<PidValue> values;
      if (spec != nullptr) {
        values = decode_pid(*spec, found->second);
      } else {
        values.push_back({"Data", "raw", util::hex_compact(found->second)});
      }
      readings.push_back({pid, spec, PidStatus::ok, std::move(values), {}});
    } else if (cut.contains(pid)) {
      readings.push_back(failed(pid, PidStatus::cut, "The answer ended inside this value"));
    } else if (unknown) {
      readings.push_back(failed(pid, PidStatus::unreadable,
                                "Not read: the answer went on with PID " + hex(*unknown) +
                                    ", whose length is unknown, before this value"));
    } else {
      readings.push_back(
          failed(pid, PidStatus::not_answered, "The module's answer does not carry this value"));
    }
  }
  return readings;
}

void DiagnosticsEngine::forget_other_links() {
  if (adapter_->link_generation() == learnt_link_) return;
  // What was learnt over an earlier link may be another vehicle's.
  learnt_link_ = adapter_->link_generation();
  several_values_.clear();
  supported_pids_.clear();
}

std::optional<bool> DiagnosticsEngine::takes_several_values(const std::string& address) const {
  if (adapter_->link_generation() != learnt_link_) return std::nullopt;
  const auto known = several_values_.find(address);
  if (known == several_values_.end()) return std::nullopt;
  return known->second;
}

void DiagnosticsEngine::remember_several_values(const std::string& address, bool takes) {
  forget_other_links();
  several_values_[address] = takes;
  adapter_->trace(takes ? "Module " + address + " answers several values per request"
                        : "Module " + address + " answers one value per request: values are asked singly");
}

asio::awaitable<std::vector<PidReading>> DiagnosticsEngine::read_pid_readings(
    std::string address, std::vector<std::uint8_t> pids) {
  std::map<std::uint8_t, PidReading> read;
  std::vector<std::uint8_t> singly;
  // A PID of unknown length can only be asked alone: where its data ends is not known.
  std::vector<std::uint8_t> grouped;
  for (const auto pid : pids) (find_pid_spec(pid) != nullptr ? grouped : singly).push_back(pid);
  for (std::size_t first = 0; first < grouped.size(); first += kValuesPerRequest) {
    const auto group = std::span(grouped).subspan(first, std::min(kValuesPerRequest, grouped.size() - first));
    const auto known = takes_several_values(address);
    if (known == false || group.size() == 1) {
      singly.insert(singly.end(), group.begin(), group.end());
      continue;
    }
    // The first such request of a link is the question itself: asked once.
    auto answer =
        co_await adapter_->request_module(address, request_for(group), known == true ? kAttempts : 1);
    const auto readings = answer ? parse_pid_answer(answer->messages, group) : std::vector<PidReading>{};
    std::size_t found = 0;
    for (const auto& reading : readings) {
      if (reading.status != PidStatus::ok) continue;
      ++found;
      read.insert_or_assign(reading.pid, reading);
    }
    // A value missing from the answer is asked for on its own.
    for (const auto pid : group) {
      if (!read.contains(pid)) singly.push_back(pid);
    }
    // A partial answer, a refusal or silence says the module takes one value at a time.
    if (!known && (answer || !link_failure(answer.error())))
      remember_several_values(address, found >= 2 || found == group.size());
  }
  for (const auto pid : singly) {
    const std::array<std::uint8_t, 1> one{pid};
    auto answer = co_await adapter_->request_module(address, request_for(one), kAttempts);
    if (!answer) {
      read.insert_or_assign(pid, failed(pid, PidStatus::failed, answer.error().message()));
      continue;
    }
    read.insert_or_assign(pid, parse_pid_answer(answer->messages, one).front());
  }
  std::vector<PidReading> out;
  for (const auto pid : pids) out.push_back(read.at(pid));
  co_return out;
}

asio::awaitable<Result<std::vector<SupportedPid>>> DiagnosticsEngine::supported_pids(std::string address) {
  if (co_await adapter_->serves_samples()) co_return std::unexpected(OBDError::adapter_not_connected());
  forget_other_links();
  if (const auto cached = supported_pids_.find(address); cached != supported_pids_.end())
    co_return cached->second;
  std::vector<SupportedPid> supported;
  for (unsigned base = 0; base <= 0xE0; base += 0x20) {
    const auto pid = static_cast<std::uint8_t>(base);
    const std::array<std::uint8_t, 1> bitmap{pid};
    auto answer = co_await adapter_->request_module(address, request_for(bitmap), kAttempts);
    if (!answer) {
      // A module that does not answer its first bitmap supports no service 01 at all; a later
      // bitmap that fails ends the list where it is.
      if (base == 0) co_return std::unexpected(std::move(answer.error()));
      break;
    }
    const auto reading = parse_pid_answer(answer->messages, bitmap).front();
    if (reading.status != PidStatus::ok) {
      if (base == 0) co_return std::unexpected(OBDError::no_data(address));
      break;
    }
    const auto mask = util::parse_hex(std::get<std::string>(reading.values.front().value));
    const auto range = support_range(pid, *mask);
    for (const auto p : range.pids) supported.push_back({p, find_pid_spec(p)});
    if (!range.next) break;
  }
  supported_pids_[address] = supported;
  co_return supported;
}

asio::awaitable<Result<std::vector<PidReading>>> DiagnosticsEngine::read_pids(
    std::string address, std::vector<std::uint8_t> pids) {
  if (co_await adapter_->serves_samples()) co_return std::unexpected(OBDError::adapter_not_connected());
  forget_other_links();
  const auto cached = supported_pids_.find(address);
  const bool support_known = cached != supported_pids_.end();
  if (pids.empty()) {
    auto supported = co_await supported_pids(address);
    if (!supported) co_return std::unexpected(std::move(supported.error()));
    for (const auto& s : *supported) pids.push_back(s.pid);
  }
  // What the bitmaps already leave out is not asked; a bitmap itself is read like a value.
  std::vector<std::uint8_t> asked;
  std::map<std::uint8_t, PidReading> unsupported;
  for (const auto pid : pids) {
    const bool listed =
        !support_known || is_support_pid(pid) ||
        std::ranges::any_of(cached->second, [pid](const SupportedPid& s) { return s.pid == pid; });
    if (listed) {
      if (std::ranges::find(asked, pid) == asked.end()) asked.push_back(pid);
    } else {
      unsupported.insert_or_assign(pid,
                                   failed(pid, PidStatus::not_supported, "The module does not support it"));
    }
  }
  const auto readings = co_await read_pid_readings(address, asked);
  std::vector<PidReading> out;
  for (const auto pid : pids) {
    if (const auto u = unsupported.find(pid); u != unsupported.end()) {
      out.push_back(u->second);
    } else {
      out.push_back(*std::ranges::find(readings, pid, &PidReading::pid));
    }
  }
  co_return out;
}

}  // namespace kestrune::obd::diagnostics
