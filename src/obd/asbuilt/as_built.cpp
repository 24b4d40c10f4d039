// Data identifiers and a module's As-Built blocks.
#include "obd/asbuilt/as_built.hpp"

#include <cstdio>

#include "obd/uds/services.hpp"
#include "util/text.hpp"

namespace kestrune::obd::asbuilt {

namespace asio = boost::asio;
using elm327::AssembledAnswer;
using elm327::ELM327Adapter;
using elm327::ModuleAnswer;
using elm327::ResponseLines;

namespace {

constexpr unsigned kDidAttempts = 3;
// As-Built blocks are the identifiers DE01 to DEFF; a module may hold any of them, with gaps.
constexpr int kLastBlock = 0xFF;

// The module's own word that it holds no such block (request out of range). Anything else that
// is not the block, silence included, is a failure of the read, never the end of the module.
bool holds_no_such_block(const OBDError& error) {
  return error.kind() == OBDError::Kind::ModuleError && !error.payload().empty() &&
         error.payload().front() == "31";
}

// Blocks are read from and written to one module: the broadcast address would reach several,
// and their answers cannot be told apart.
std::optional<OBDError> broadcast_refusal(std::string_view module) {
  if (!elm327::is_functional_address(module)) return std::nullopt;
  return OBDError(OBDError::Kind::ProtocolError,
                  {"module " + std::string(module) +
                   " is the OBD broadcast address, which every module answers; blocks are read and "
                   "written one module at a time"},
                  "Name the module's own address, such as 726 or 7E0.");
}

std::string two_hex(int n) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", n);
  return text;
}

}  // namespace

asio::awaitable<Result<ResponseLines>> read_did(ELM327Adapter& link, std::string module, std::string did) {
  auto answer = co_await request_did(link, std::move(module), std::move(did));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->lines);
}

asio::awaitable<Result<ModuleAnswer>> request_did(ELM327Adapter& link, std::string module, std::string did) {
  if (auto refused = broadcast_refusal(module)) co_return std::unexpected(std::move(*refused));
  link.trace("Reading DID 0x" + did + " from module 0x" + module);
  co_return co_await link.request_module(module, uds::read_data_by_identifier(did), kDidAttempts);
}

asio::awaitable<Result<ResponseLines>> write_did(ELM327Adapter& link, std::string module, std::string did,
                                                 std::string data) {
  if (auto refused = broadcast_refusal(module)) co_return std::unexpected(std::move(*refused));
  std::erase(data, ' ');
  data = util::to_upper(data);
  link.trace("⚠️  Writing DID 0x" + did + " to module 0x" + module + ": " + data);
  co_return co_await link.send_can_frame(module, uds::write_data_by_identifier(did, data), kDidAttempts);
}

std::optional<std::string> extract_did_data(const ResponseLines& lines, std::string_view did) {
  return extract_did_data(elm327::assemble_messages(lines), did);
}

std::optional<std::string> extract_did_data(const AssembledAnswer& answer, std::string_view did) {
  // Adapter text mixed into the answer ("CAN ERROR", "BUFFER FULL") means the data may be
  // cut or mixed: a block holding it could be saved in a backup but never written back.
  if (!answer.notices.empty()) return std::nullopt;
  const elm327::Message* message = uds::read_data_answer(answer, did);
  if (!message || message->bytes.size() <= 3 || !message->complete) return std::nullopt;
  return util::hex_compact(std::span(message->bytes).subspan(3));
}

ModuleData mock_module_data(std::string_view module) {
  static const std::string kZero(16, '0');
  const std::string address = util::to_upper(module);
  ModuleData data{std::string(module), {}};
  if (address == "726") {
    data.blocks = {{1, "7D0D000003010341"}, {2, kZero}, {3, kZero}, {4, "01C0000000000000"}, {5, kZero}};
  } else if (address == "7E0") {
    data.blocks = {{1, kZero}, {2, kZero}};
  } else if (address == "720") {
    data.blocks = {{1, kZero}, {2, kZero}, {3, kZero}};
  } else {
    data.blocks = {{1, kZero}};
  }
  return data;
}

asio::awaitable<Result<ModuleData>> read_blocks(ELM327Adapter& link, std::string module,
                                                std::vector<std::uint8_t> numbers) {
  if (auto refused = broadcast_refusal(module)) co_return std::unexpected(std::move(*refused));
  link.trace("Reading " + std::to_string(numbers.size()) + " As-Built block(s) from module 0x" + module);
  ModuleData result{module, {}};
  if (co_await link.serves_samples()) {
    const auto sample = mock_module_data(module);
    for (const auto n : numbers) {
      for (const auto& block : sample.blocks) {
        if (block.block_number == n) result.blocks.push_back(block);
      }
    }
    co_return result;
  }
  for (const auto n : numbers) {
    const std::string did = uds::as_built_did(n);
    auto answer = co_await request_did(link, module, did);
    if (!answer) {
      if (holds_no_such_block(answer.error())) continue;
      co_return std::unexpected(std::move(answer.error()));
    }
    auto data = extract_did_data(answer->messages, did);
    if (!data) {
      co_return std::unexpected(
          OBDError::invalid_response("Block " + two_hex(n) + " of module " + module + " could not be read",
                                     elm327::list_notation(answer->lines)));
    }
    result.blocks.push_back({n, std::move(*data)});
  }
  co_return result;
}

asio::awaitable<Result<ModuleData>> read_module(ELM327Adapter& link, std::string module) {
  if (auto refused = broadcast_refusal(module)) co_return std::unexpected(std::move(*refused));
  link.trace("Reading all As-Built data from module 0x" + module);
  if (co_await link.serves_samples()) {
    link.trace("Demo mode: returning mock module data");
    co_return mock_module_data(module);
  }

  // Every identifier of the range is asked: a module's blocks have gaps (the BCM holds DE43 far
  // above its first gap), and a read that stopped at the first one would hide blocks a write may
  // change. A missing block costs the module's immediate refusal (7F 22 31), not a time-out.
  ModuleData result{module, {}};
  for (int n = 1; n <= kLastBlock; ++n) {
    const std::string did = uds::as_built_did(static_cast<std::uint8_t>(n));
    auto answer = co_await request_did(link, module, did);
    if (!answer) {
      if (holds_no_such_block(answer.error())) continue;  // a gap
      co_return std::unexpected(std::move(answer.error()));
    }
    auto data = extract_did_data(answer->messages, did);
    if (!data) {
      // A block that came cut or mixed with adapter text: a module read without it would be
      // reported whole when it is not.
      co_return std::unexpected(OBDError::invalid_response(
          "Block " + two_hex(n) + " of module " + module + " could not be read whole",
          elm327::list_notation(answer->lines)));
    }
    link.trace("Block " + two_hex(n) + ": " + std::to_string(data->size() / 2) + " bytes");
    result.blocks.push_back({static_cast<std::uint8_t>(n), std::move(*data)});
  }
  if (result.blocks.empty()) co_return std::unexpected(OBDError::no_data(module));
  co_return result;
}

}  // namespace kestrune::obd::asbuilt
