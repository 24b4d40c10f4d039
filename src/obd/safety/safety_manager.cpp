#include "obd/safety/safety_manager.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <cstdio>

#include "obd/asbuilt/as_built.hpp"
#include "obd/elm327/response.hpp"
#include "obd/safety/block_list.hpp"
#include "obd/safety/session_keeper.hpp"
#include "obd/uds/services.hpp"
#include "obd/vehicle/identification.hpp"
#include "util/blocking.hpp"
#include "util/text.hpp"

namespace kestrune::obd::safety {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using elm327::ResponseLines;
using K = OBDError::Kind;

namespace {

spdlog::logger& log() {
  // Cloned on first use, after start-up has set the level and sinks of the default logger.
  static const std::shared_ptr<spdlog::logger> logger =
      spdlog::default_logger()->clone("kestrune::obd::safety");
  return *logger;
}

std::string two_hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

std::string one_decimal(float volts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(volts));
  return text;
}

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The reply lines as one text, upper case, without the spaces the adapter puts between bytes.
std::string joined_upper(const ResponseLines& lines) {
  return util::to_upper(without_spaces(util::join(lines, "")));
}

bool all_zero_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

std::string erasure_refusal(std::uint8_t number, const std::string& text) {
  return "SAFETY ABORT: Block " + std::to_string(number) + " data is all zeros (" + text +
         "). Refusing to write — this would erase the module.";
}

// The low 8 bits of the sum of all bytes but the last.
std::uint8_t checksum_of(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (auto it = bytes.begin(); it != bytes.end() - 1; ++it) sum += *it;
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

// Whether a block as the module holds it ends in the sum of its other bytes.
bool keeps_checksum(const std::string& text) {
  const auto bytes = util::parse_hex(util::to_upper(without_spaces(text)));
  return bytes && bytes->size() >= 2 && checksum_of(*bytes) == bytes->back();
}

// The blocks of a write that a backup does not hold, as "DE43, DE45"; all of them when the
// backup is of another module or there is none.
std::string lacking_blocks(const BackupData* backup, const std::string& module_id,
                           const std::vector<BlockWrite>& blocks) {
  std::string lacking;
  for (const auto& [number, text] : blocks) {
    const bool held = backup && util::to_upper(backup->module_id) == util::to_upper(module_id) &&
                      std::any_of(backup->data.blocks.begin(), backup->data.blocks.end(),
                                  [n = number](const auto& b) { return b.block_number == n; });
    if (held) continue;
    if (!lacking.empty()) lacking += ", ";
    lacking += uds::as_built_did(number);
  }
  return lacking;
}

// A write names one module and each of its blocks once.
std::optional<std::string> refusal_of(const std::string& module_id, const std::vector<BlockWrite>& blocks) {
  if (elm327::is_functional_address(module_id)) {
    return "Module " + module_id +
           " is the OBD broadcast address, which every module answers: a write or a restore goes to one "
           "module's own address. Nothing was written.";
  }
  std::vector<std::uint8_t> numbers;
  numbers.reserve(blocks.size());
  for (const auto& block : blocks) numbers.push_back(block.first);
  if (auto problem = block_list_problem(numbers))
    return "Write refused: " + *problem + ". Nothing was written.";
  return std::nullopt;
}

// A block longer than the module's own would not fit it (and one longer than a CAN message
// cannot even be framed): refused before anything is sent.
std::optional<WriteError> longer_than_held(const std::vector<BlockWrite>& blocks,
                                           const asbuilt::ModuleData* before) {
  for (const auto& [number, text] : blocks) {
    const std::size_t bytes = without_spaces(text).size() / 2;
    std::optional<std::size_t> held;
    if (before) {
      for (const auto& b : before->blocks) {
        if (b.block_number == number) held = without_spaces(b.data).size() / 2;
      }
    }
    if (held && bytes <= *held) continue;
    if (!held) {
      return WriteError{K::BackupRequired, number,
                        "Block " + std::to_string(number) +
                            " is not in the backup of the module, so its length is not known. Nothing was "
                            "written."};
    }
    return WriteError{OtherKind::InvalidArguments, number,
                      "Block " + std::to_string(number) + " is " + std::to_string(bytes) +
                          " bytes long, but the module's block holds " + std::to_string(*held) +
                          ": a block is never written longer than the module keeps it. Nothing was written."};
  }
  return std::nullopt;
}

WriteResult stopped(WriteResult result, WriteError error) {
  result.add_error(std::move(error));
  return result;
}

// The file work as plain function objects, built outside the coroutine's own expressions:
// g++ 12 corrupts lambdas with captures that live in a coroutine frame.
struct WriteBackupFile {
  fs::path folder;
  BackupData backup;
  Result<fs::path> operator()() const { return write_backup_file(folder, backup); }
};

struct ListBackupFiles {
  fs::path folder;
  std::optional<std::string> module_id;
  std::expected<std::vector<std::string>, std::error_code> operator()() const {
    return list_backup_files(folder, module_id, false);
  }
};

}  // namespace

std::optional<OBDError> session_refusal(const ResponseLines& reply) {
  // The module may say "response pending" (7F 10 78) before its answer.
  const auto answer = elm327::assemble_messages(reply);
  if (uds::session_started(answer, uds::Session::extended_session)) return std::nullopt;
  for (const auto& message : answer.messages) {
    const auto& b = message.bytes;
    if (b.empty() || b[0] != uds::kNegativeResponse) continue;
    if (b.size() < 3) return OBDError::module_error("??");
    if (b[2] != uds::kResponsePending) return OBDError::module_error(two_hex(b[2]));
  }
  const std::string text = joined_upper(reply);
  return OBDError::invalid_response("Unexpected DiagnosticSessionControl response: " + text, text);
}

Json to_json(const WriteResult& result) {
  Json details = Json::array();
  for (const auto& e : result.error_details) {
    details.push_back(Json{{"block", e.block ? Json(*e.block) : Json(nullptr)},
                           {"kind", std::string(kind_name(e.kind))},
                           {"message", e.message}});
  }
  return Json{{"success", result.success},
              {"backup_created", result.backup_created},
              {"backup_path", result.backup_path ? Json(*result.backup_path) : Json(nullptr)},
              {"verification_passed", result.verification_passed},
              {"errors", result.errors},
              {"error_details", details},
              {"interrupted", result.interrupted ? to_json(*result.interrupted, false) : Json(nullptr)}};
}

SafetyManager::SafetyManager(std::shared_ptr<elm327::ELM327Adapter> adapter,
                             std::optional<fs::path> backup_dir, std::shared_ptr<WriteProgressBoard> progress)
    : adapter_(std::move(adapter)),
      backup_dir_(backup_dir ? std::move(*backup_dir) : default_backup_dir()),
      progress_(progress ? std::move(progress) : std::make_shared<WriteProgressBoard>()) {}

asio::awaitable<Result<BackupData>> SafetyManager::create_backup(std::string module_id,
                                                                 std::optional<std::string> notes,
                                                                 std::vector<std::uint8_t> also) {
  log().info("Creating backup for module 0x{}", util::utf8_lossy(module_id));
  if (!co_await adapter_->is_connected()) co_return std::unexpected(OBDError::adapter_not_connected());

  auto data = co_await asbuilt::read_module(*adapter_, module_id);
  if (!data) co_return std::unexpected(std::move(data.error()));
  std::erase_if(also, [&](std::uint8_t n) {
    return std::any_of(data->blocks.begin(), data->blocks.end(),
                       [n](const auto& b) { return b.block_number == n; });
  });
  std::sort(also.begin(), also.end());
  also.erase(std::unique(also.begin(), also.end()), also.end());
  if (!also.empty()) {
    auto further = co_await asbuilt::read_blocks(*adapter_, module_id, also);
    if (!further) co_return std::unexpected(std::move(further.error()));
    for (auto& block : further->blocks) data->blocks.push_back(std::move(block));
  }

  BackupData backup;
  backup.module_id = module_id;
  backup.data = std::move(*data);
  backup.metadata.vin = co_await read_vin_keeping_network();
  auto info = co_await adapter_->get_adapter_info();
  if (info) backup.metadata.adapter_info = info->version + " - " + info->protocol;
  backup.metadata.user_notes = std::move(notes);
  backup.timestamp = format_timestamp(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));

  auto saved = co_await save_backup(backup);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  last_backup_ = backup;
  last_backup_path_ = util::utf8_lossy(saved->string());
  log().info("Backup created successfully for module 0x{}", module_id);
  co_return backup;
}

asio::awaitable<std::optional<std::string>> SafetyManager::read_vin_keeping_network() {
  if (known_vin_) co_return *known_vin_;
  // The VIN answers on HS-CAN only, and the VIN read tries other protocols when the vehicle is
  // slow to answer: afterwards the network the module was read on is selected again, or the
  // write that follows a backup would go out on the wrong one. (Only when no VIN read of this
  // connection came first: the interface reads it when it connects.)
  const auto network = co_await adapter_->current_bus();
  if (network == elm327::CANBus::MidSpeed) {
    auto switched = co_await adapter_->switch_bus(elm327::CANBus::HighSpeed);
    if (!switched) log().warn("Could not select HS-CAN for the VIN read: {}", switched.error().message());
  }
  auto vin = co_await vehicle::read_vin(*adapter_);
  if (network) {
    co_await adapter_->set_current_bus(std::nullopt);
    auto back = co_await adapter_->switch_bus(*network);
    if (!back)
      log().warn("Could not select the module's network again after the VIN read: {}",
                 back.error().message());
  }
  if (!vin) co_return std::nullopt;
  known_vin_ = *vin;
  co_return std::move(*vin);
}

asio::awaitable<Result<fs::path>> SafetyManager::save_backup(const BackupData& backup) {
  auto pending = util::run_blocking(WriteBackupFile{backup_dir_, backup});
  auto written = co_await std::move(pending);
  if (written) log().info("Backup saved to: {}", util::utf8_lossy(written->string()));
  co_return written;
}

asio::awaitable<Result<std::vector<std::string>>> SafetyManager::list_backups(
    std::optional<std::string> module_id) {
  auto pending = util::run_blocking(ListBackupFiles{backup_dir_, std::move(module_id)});
  auto listed = co_await std::move(pending);
  if (!listed) co_return std::unexpected(OBDError::io_error(listed.error()));
  co_return std::move(*listed);
}

asio::awaitable<WriteResult> SafetyManager::write_module(std::string module_id,
                                                         std::vector<BlockWrite> blocks, bool auto_backup) {
  co_return co_await write_blocks(std::move(module_id), std::move(blocks), auto_backup,
                                  Checksums::as_the_module_keeps);
}

asio::awaitable<WriteResult> SafetyManager::restore_backup(const BackupData& backup) {
  log().info("Restoring module 0x{} from backup", backup.module_id);
  std::vector<BlockWrite> blocks;
  blocks.reserve(backup.data.blocks.size());
  for (const auto& block : backup.data.blocks) blocks.emplace_back(block.block_number, block.data);
  co_return co_await write_blocks(backup.module_id, std::move(blocks), false, Checksums::never);
}

asio::awaitable<WriteResult> SafetyManager::write_blocks(std::string module_id,
                                                         std::vector<BlockWrite> blocks, bool auto_backup,
                                                         Checksums checksums) {
  const std::string& m = module_id;
  WriteResult result;
  // The board shows this write's steps until it ends, however it ends.
  struct Cleared {
    WriteProgressBoard& board;
    ~Cleared() { board.clear(); }
  } cleared{*progress_};

  // A backup when asked for, and always when no backup of this connection holds this module's
  // blocks that the write changes: a write never goes ahead on a backup that could not undo it.
  if (auto refused = refusal_of(m, blocks))
    co_return stopped(std::move(result), {OtherKind::InvalidArguments, std::nullopt, std::move(*refused)});

  std::optional<asbuilt::ModuleData> held;
  if (auto_backup || !lacking_blocks(last_backup_ ? &*last_backup_ : nullptr, m, blocks).empty()) {
    progress_->post({m, WriteProgress::Step::backup, std::nullopt, 0, blocks.size()});
    std::vector<std::uint8_t> written;
    for (const auto& block : blocks) written.push_back(block.first);
    auto backup = co_await create_backup(m, "Auto-backup before write", std::move(written));
    if (!backup) {
      co_return stopped(std::move(result),
                        {K::BackupRequired, std::nullopt, "Backup failed: " + backup.error().message()});
    }
    result.backup_created = true;
    result.backup_path = last_backup_path_;
    if (const auto lacking = lacking_blocks(&*backup, m, blocks); !lacking.empty()) {
      const bool one = lacking.find(',') == std::string::npos;
      co_return stopped(
          std::move(result),
          {K::BackupRequired, std::nullopt,
           "Backup incomplete: module " + m + " did not give " + (one ? "block " : "blocks ") + lacking +
               ", so the backup could not restore " + (one ? "it" : "them") + ". Nothing was written."});
    }
    held = std::move(backup->data);
  }

  // The module's blocks as the backup holds them: nothing longer than a block goes to it.
  if (auto longer = longer_than_held(blocks, blocks_before(m, held)))
    co_return stopped(std::move(result), std::move(*longer));

  auto refused = co_await guards(blocks);
  if (refused) co_return stopped(std::move(result), std::move(*refused));

  auto prepared = co_await prepare(m, blocks, checksums, held);
  if (!prepared) co_return stopped(std::move(result), std::move(prepared.error()));

  // A restart the write's own exchanges do not see (another request met the notice) still
  // ends the write: the session is gone with the adapter's power.
  const auto restarts_before = adapter_->restarts();
  progress_->post({m, WriteProgress::Step::session, std::nullopt, 0, blocks.size()});
  refused = co_await enter_extended_session(m);
  if (refused) co_return stopped(std::move(result), std::move(*refused));
  const auto bus = co_await adapter_->current_bus();
  const auto outcome = co_await write_each(m, *prepared, restarts_before);
  if (outcome.link_lost) {
    for (const auto& failure : outcome.failures) result.add_error(failure);
    result.interrupted = interruption(m, *prepared, outcome, checksums, held, bus);
    co_return result;
  }
  co_await return_to_default_session(m);

  // A failed write is not verified.
  if (!outcome.failures.empty()) {
    for (const auto& failure : outcome.failures) result.add_error(failure);
    co_return result;
  }
  progress_->post({m, WriteProgress::Step::verify, std::nullopt, 0, blocks.size()});
  co_await verify(m, *prepared, result);
  co_return result;
}

asio::awaitable<SafetyManager::Stop> SafetyManager::guards(const std::vector<BlockWrite>& blocks) {
  if (!co_await adapter_->is_connected() || adapter_->link_lost())
    co_return WriteError{K::AdapterNotConnected, std::nullopt, "Adapter not connected"};
  auto battery = co_await check_battery();
  if (battery) co_return battery;
  // Before anything is sent: an all-zero block erases the module's configuration.
  for (const auto& [number, text] : blocks) {
    const std::string compact = without_spaces(text);
    if (all_zero_digits(compact))
      co_return WriteError{K::WriteFailed, number, erasure_refusal(number, compact)};
  }
  co_return std::nullopt;
}

// A module that loses power halfway through a write can be left unusable.
asio::awaitable<SafetyManager::Stop> SafetyManager::check_battery() {
  auto volts = co_await adapter_->read_voltage();
  if (!volts) {
    log().warn("Could not read voltage before write: {} — proceeding with caution", volts.error().message());
    co_return std::nullopt;
  }
  const float v = *volts;
  if (!std::isnan(v) && v > 0.0f && v < kMinimumWriteVolts) {
    co_return WriteError{
        K::WriteFailed, std::nullopt,
        "SAFETY ABORT: Battery voltage too low for writing (" + one_decimal(v) +
            "V). Minimum 11.5V required. Start the engine or connect a battery charger before "
            "programming modules."};
  }
  if (v >= kMinimumWriteVolts) log().info("Pre-write voltage check: {}V — OK", one_decimal(v));
  co_return std::nullopt;
}

asio::awaitable<std::expected<std::vector<SafetyManager::PreparedBlock>, WriteError>> SafetyManager::prepare(
    const std::string& module_id, const std::vector<BlockWrite>& blocks, Checksums checksums,
    const std::optional<asbuilt::ModuleData>& held) {
  std::vector<PreparedBlock> prepared;
  prepared.reserve(blocks.size());
  for (const auto& block : blocks) {
    const std::uint8_t number = block.first;
    const std::string& text = block.second;
    std::string hex = util::to_upper(without_spaces(text));
    auto bytes = util::parse_hex(hex);
    if (checksums == Checksums::never || !bytes || bytes->size() < 2) {
      prepared.push_back({number, std::move(hex)});
      continue;
    }
    // A checksum byte is corrected only where the module keeps one: elsewhere the last byte is
    // data, and correcting it would change what the user did not.
    auto current = co_await current_block(module_id, number, held);
    if (!current) {
      co_return std::unexpected(
          WriteError{current.error().kind(), number,
                     "Block " + std::to_string(number) +
                         " could not be read before writing: " + current.error().message()});
    }
    if (!*current || !keeps_checksum(**current)) {
      log().info("Block {}: the module keeps no checksum in this block; written as given", two_hex(number));
      prepared.push_back({number, std::move(hex)});
      continue;
    }
    const auto checksum = checksum_of(*bytes);
    if (checksum != bytes->back()) {
      log().info("Block {}: checksum mismatch (existing: {}, calculated: {}) — auto-correcting",
                 two_hex(number), two_hex(bytes->back()), two_hex(checksum));
      bytes->back() = checksum;
      // Zero data bytes with a nonzero checksum byte: the corrected block would erase the module.
      if (std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; }))
        co_return std::unexpected(
            WriteError{K::WriteFailed, number, erasure_refusal(number, without_spaces(text))});
      hex = util::hex_compact(*bytes);
    }
    prepared.push_back({number, std::move(hex)});
  }
  co_return prepared;
}

asio::awaitable<Result<std::optional<std::string>>> SafetyManager::current_block(
    const std::string& module_id, std::uint8_t number, const std::optional<asbuilt::ModuleData>& held) {
  if (held) {
    for (const auto& block : held->blocks) {
      if (block.block_number == number) co_return block.data;
    }
    co_return std::nullopt;
  }
  const std::string did = uds::as_built_did(number);
  auto reply = co_await asbuilt::request_did(*adapter_, module_id, did);
  if (!reply) {
    // The module's answer that it has no such block, as the module read takes it.
    const auto kind = reply.error().kind();
    if (kind == OBDError::Kind::NoData || kind == OBDError::Kind::ModuleError) co_return std::nullopt;
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return asbuilt::extract_did_data(reply->messages, did);
}

asio::awaitable<SafetyManager::Stop> SafetyManager::enter_extended_session(const std::string& module_id) {
  adapter_->trace("Entering extended diagnostic session on module 0x" + module_id);
  auto reply =
      co_await adapter_->try_send_can_frame(module_id, uds::session_control(uds::Session::extended_session));
  std::optional<OBDError> refused;
  if (reply) {
    refused = session_refusal(*reply);
  } else {
    refused = std::move(reply.error());
  }
  if (refused) {
    co_return WriteError{refused->kind(), std::nullopt,
                         "Could not enter extended diagnostic session: " + refused->message()};
  }
  adapter_->trace("Extended session active on 0x" + module_id);
  co_return std::nullopt;
}

// One block after another, with the session kept open between them. A failed block does not
// stop the others; a lost connection or an adapter restart does.
asio::awaitable<SafetyManager::WriteOutcome> SafetyManager::write_each(
    const std::string& module_id, const std::vector<PreparedBlock>& blocks, std::uint64_t restarts_before) {
  constexpr std::string_view kResetNote =
      "Adapter reset during write operation: the remaining blocks were not written";
  const auto executor = co_await asio::this_coro::executor;
  SessionKeeper keeper(adapter_, module_id, keep_alive_, executor);
  WriteOutcome outcome;
  auto& failures = outcome.failures;
  std::size_t done = 0;
  for (const auto& block : blocks) {
    progress_->post({module_id, WriteProgress::Step::write, block.number, done++, blocks.size()});
    if (adapter_->restarts() != restarts_before) {
      failures.push_back({K::AdapterDisconnected, std::nullopt, std::string(kResetNote)});
      break;
    }
    const std::string did = uds::as_built_did(block.number);
    auto reply = co_await asbuilt::write_did(*adapter_, module_id, did, block.text);
    keeper.touch();
    if (!reply) {
      const bool refused = reply.error().kind() == OBDError::Kind::ModuleError;
      if (adapter_->link_lost()) {
        // Nothing more can be asked: what the module holds is known again only once it is read.
        failures.push_back({K::AdapterDisconnected, block.number,
                            "Block " + std::to_string(block.number) +
                                ": the link was lost during its write (" + reply.error().message() +
                                "); the module holds its old or its new bytes until it is read again"});
      } else if (refused) {
        // The module said no: it holds what it held.
        failures.push_back(
            {K::ModuleError, block.number,
             "Block " + std::to_string(block.number) + " write failed: " + reply.error().message()});
      } else {
        // The module took the write ("response pending") and never said how it ended, or the
        // exchange failed after the request went out: only the module can say what it holds.
        const std::string what = elm327::ELM327Adapter::is_unfinished_answer(reply.error())
                                     ? std::string("the module said it would answer and did not")
                                     : "its write failed (" + reply.error().message() + ")";
        if (auto unconfirmed = co_await read_back(module_id, block, what)) {
          failures.push_back({K::WriteFailed, block.number, std::move(*unconfirmed)});
        } else {
          outcome.confirmed.push_back(block.number);
        }
      }
      if (adapter_->restarts() != restarts_before) {
        // Its settings (network, header) are gone: nothing more goes out under them.
        failures.push_back({K::AdapterDisconnected, std::nullopt, std::string(kResetNote)});
        break;
      }
    } else if (uds::write_confirmed(elm327::assemble_messages(*reply), did)) {
      // The positive answer may follow the module's "response pending" in the same answer.
      log().info("Block {} written OK", two_hex(block.number));
      outcome.confirmed.push_back(block.number);
    } else {
      failures.push_back({K::InvalidResponse, block.number,
                          "Block " + std::to_string(block.number) + " write failed: unexpected response " +
                              elm327::list_notation(*reply)});
    }
    if (!co_await adapter_->is_connected() || adapter_->link_lost()) {
      failures.push_back({K::AdapterDisconnected, std::nullopt, "Connection lost during write operation"});
      const auto later = blocks.begin() + static_cast<std::ptrdiff_t>(done);
      std::string rest;
      for (auto it = later; it != blocks.end(); ++it)
        rest += (rest.empty() ? "" : ", ") + std::to_string(it->number);
      if (!rest.empty()) {
        const bool one = later + 1 == blocks.end();
        failures.push_back({K::AdapterDisconnected, one ? std::optional(later->number) : std::nullopt,
                            (one ? "Block " : "Blocks ") + rest + (one ? " was" : " were") +
                                " not written: the link was lost before " + (one ? "it" : "them")});
      }
      outcome.link_lost = true;
      break;
    }
  }
  co_await keeper.stop();
  co_return outcome;
}

asio::awaitable<std::optional<std::string>> SafetyManager::read_back(const std::string& module_id,
                                                                     const PreparedBlock& block,
                                                                     const std::string& what) {
  const std::string number = std::to_string(block.number);
  const std::string did = uds::as_built_did(block.number);
  auto read = co_await asbuilt::request_did(*adapter_, module_id, did);
  const auto held = read ? asbuilt::extract_did_data(read->messages, did) : std::nullopt;
  if (!held) {
    co_return "Block " + number + ": " + what + ", and it could not be read back" +
        (read ? std::string() : " (" + read.error().message() + ")") +
        ". Read the module before writing again.";
  }
  if (*held == block.text) {
    log().info("Block {}: not confirmed, but reads back as written", two_hex(block.number));
    co_return std::nullopt;
  }
  co_return "Block " + number + ": " + what + "; it holds " + *held + ", not the new " + block.text +
      ". The write did not take.";
}

const asbuilt::ModuleData* SafetyManager::blocks_before(
    const std::string& module_id, const std::optional<asbuilt::ModuleData>& held) const {
  if (held) return &*held;
  if (last_backup_ && util::to_upper(last_backup_->module_id) == util::to_upper(module_id))
    return &last_backup_->data;
  return nullptr;
}

InterruptedWrite SafetyManager::interruption(const std::string& module_id,
                                             const std::vector<PreparedBlock>& blocks,
                                             const WriteOutcome& outcome, Checksums checksums,
                                             const std::optional<asbuilt::ModuleData>& held,
                                             std::optional<elm327::CANBus> bus) const {
  InterruptedWrite record;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  record.at = format_timestamp(now);
  record.id = module_id + "-" + std::to_string(now.time_since_epoch().count());
  record.module_id = module_id;
  record.operation = checksums == Checksums::never ? "restore" : "write";
  if (bus) record.bus = std::string(elm327::to_string(*bus));
  const asbuilt::ModuleData* before = blocks_before(module_id, held);
  if (last_backup_ && last_backup_->module_id == module_id) record.backup_path = last_backup_path_;
  for (const auto& block : blocks) {
    const bool confirmed = std::find(outcome.confirmed.begin(), outcome.confirmed.end(), block.number) !=
                           outcome.confirmed.end();
    (confirmed ? record.blocks_written : record.blocks_not_written).push_back(block.number);
    if (checksums == Checksums::never) {
      // A restore cut off: finishing it puts back what it was putting back.
      record.restore_blocks.emplace_back(block.number, block.text);
    } else if (before) {
      for (const auto& b : before->blocks) {
        if (b.block_number == block.number)
          record.restore_blocks.emplace_back(block.number, util::to_upper(without_spaces(b.data)));
      }
    }
  }
  log().error("Write to module 0x{} cut off by a lost link: {} of {} blocks confirmed", module_id,
              outcome.confirmed.size(), blocks.size());
  return record;
}

// Whatever happened to the blocks: a module left in its extended session falls back by itself
// after a few seconds, so a failure here is reported but does not change the outcome.
asio::awaitable<void> SafetyManager::return_to_default_session(const std::string& module_id) {
  adapter_->trace("Returning to default session on module 0x" + module_id);
  auto back =
      co_await adapter_->try_send_can_frame(module_id, uds::session_control(uds::Session::default_session));
  if (back) {
    adapter_->trace("Default session restored on 0x" + module_id);
  } else {
    adapter_->trace("exit_extended_session warning (non-fatal): " + back.error().message());
  }
}

asio::awaitable<void> SafetyManager::verify(const std::string& module_id,
                                            const std::vector<PreparedBlock>& blocks, WriteResult& result) {
  auto verified = co_await verify_write(module_id, blocks);
  if (!verified) {
    result.add_error(
        {K::VerificationFailed, std::nullopt, "Verification failed: " + verified.error().message()});
  } else if (!*verified) {
    result.add_error({K::VerificationFailed, std::nullopt, "Verification failed: data mismatch"});
  } else {
    result.verification_passed = true;
    result.success = true;
  }
}

asio::awaitable<Result<bool>> SafetyManager::verify_write(const std::string& module_id,
                                                          const std::vector<PreparedBlock>& blocks) {
  log().info("Verifying written data for module 0x{}", module_id);
  for (const auto& block : blocks) {
    const std::string did = uds::as_built_did(block.number);
    auto reply = co_await asbuilt::request_did(*adapter_, module_id, did);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto actual = asbuilt::extract_did_data(reply->messages, did);
    if (!actual) {
      log().warn("Block {} verification failed: unexpected response format {}", block.number,
                 elm327::list_notation(reply->lines));
      co_return false;
    }
    if (*actual != block.text) {
      log().warn("Block {} verification failed: expected '{}', got '{}'", block.number, block.text, *actual);
      co_return false;
    }
  }
  log().info("Verification passed for all blocks");
  co_return true;
}

}  // namespace kestrune::obd::safety
