#include "obd/safety/safety_manager.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <cstdio>

#include "obd/elm327/response.hpp"
#include "util/blocking.hpp"
#include "util/text.hpp"

namespace kestrune::obd::safety {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using elm327::ResponseLines;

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

// Data bytes that are all zero: written as they are, or after the checksum byte has been
// corrected to their sum (zero), the block would be erased.
bool erases_module(const std::string& text) {
  if (text.empty()) return false;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; })) return true;
  const auto bytes = util::parse_hex(text);
  return bytes && bytes->size() >= 2 &&
         std::all_of(bytes->begin(), bytes->end() - 1, [](auto b) { return b == 0; });
}

// Keeps a module's extended session open while a write runs: whenever the steps of the write
// leave the module without a request for `interval`, it sends tester present. Runs on the
// writer's executor, so its state needs no lock.
class SessionKeeper {
 public:
  SessionKeeper(std::shared_ptr<elm327::ELM327Adapter> adapter, std::string module,
                std::chrono::milliseconds interval, const asio::any_io_executor& executor)
      : state_(std::make_shared<State>(std::move(adapter), std::move(module), interval, executor)) {
    asio::co_spawn(executor, run(state_), asio::detached);
  }

  void touch() { state_->last = Clock::now(); }

  // Stops sending and waits until a request already on its way has finished.
  asio::awaitable<void> stop() {
    state_->stopping = true;
    state_->timer.cancel();
    while (!state_->finished) {
      state_->done.expires_at(Clock::time_point::max());
      co_await state_->done.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

 private:
  struct State {
    State(std::shared_ptr<elm327::ELM327Adapter> a, std::string m, std::chrono::milliseconds i,
          const asio::any_io_executor& executor)
        : adapter(std::move(a)), module(std::move(m)), interval(i), timer(executor), done(executor) {}
    std::shared_ptr<elm327::ELM327Adapter> adapter;
    std::string module;
    std::chrono::milliseconds interval;
    asio::steady_timer timer;
    asio::steady_timer done;
    Clock::time_point last = Clock::now();
    bool stopping = false;
    bool finished = false;
  };

  static asio::awaitable<void> run(std::shared_ptr<State> state) {
    while (!state->stopping) {
      state->timer.expires_at(state->last + state->interval);
      co_await state->timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (state->stopping) break;
      if (Clock::now() - state->last < state->interval) continue;  // the write spoke to it meanwhile
      state->adapter->trace("Keeping the extended session on 0x" + state->module + " open (tester present)");
      auto answer = co_await state->adapter->try_send_can_frame(state->module, "3E00");
      if (!answer) state->adapter->trace("Tester present failed: " + answer.error().message());
      state->last = Clock::now();
    }
    state->finished = true;
    state->done.cancel();
  }

  std::shared_ptr<State> state_;
};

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
  const std::string text = joined_upper(reply);
  if (text.starts_with("5003")) return std::nullopt;
  if (text.starts_with("7F")) return OBDError::module_error(text.size() >= 6 ? text.substr(4, 2) : "??");
  return OBDError::invalid_response("Unexpected DiagnosticSessionControl response: " + text, text);
}

Json to_json(const WriteResult& result) {
  return Json{{"success", result.success},
              {"backup_created", result.backup_created},
              {"backup_path", result.backup_path ? Json(*result.backup_path) : Json(nullptr)},
              {"verification_passed", result.verification_passed},
              {"errors", result.errors}};
}

SafetyManager::SafetyManager(std::shared_ptr<elm327::ELM327Adapter> adapter,
                             std::optional<fs::path> backup_dir)
    : adapter_(std::move(adapter)), backup_dir_(backup_dir ? std::move(*backup_dir) : default_backup_dir()) {}

asio::awaitable<Result<BackupData>> SafetyManager::create_backup(std::string module_id,
                                                                 std::optional<std::string> notes) {
  log().info("Creating backup for module 0x{}", util::utf8_lossy(module_id));
  if (auto refused = check_module_id(module_id)) co_return std::unexpected(std::move(*refused));
  if (!co_await adapter_->is_connected()) co_return std::unexpected(OBDError::adapter_not_connected());

  auto data = co_await adapter_->read_module(module_id);
  if (!data) co_return std::unexpected(std::move(data.error()));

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
  // The VIN answers on HS-CAN only, and the VIN read tries other protocols when the vehicle is
  // slow to answer: afterwards the network the module was read on is selected again, or the
  // write that follows a backup would go out on the wrong one.
  const auto network = co_await adapter_->current_bus();
  if (network == elm327::CANBus::MidSpeed) (void)co_await adapter_->switch_bus(elm327::CANBus::HighSpeed);
  auto vin = co_await adapter_->read_vin();
  if (network) {
    co_await adapter_->set_current_bus(std::nullopt);
    auto back = co_await adapter_->switch_bus(*network);
    if (!back)
      log().warn("Could not select the module's network again after the VIN read: {}",
                 back.error().message());
  }
  if (!vin) co_return std::nullopt;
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
  WriteResult result;
  const std::string& m = module_id;
  if (auto refused = check_module_id(m)) {
    result.errors.push_back(refused->message());
    co_return result;
  }

  // 1. A backup: when asked for, and always before the first write of a connection.
  if (auto_backup || !last_backup_) {
    auto backup = co_await create_backup(m, "Auto-backup before write");
    if (!backup) {
      result.errors.push_back("Backup failed: " + backup.error().message());
      co_return result;
    }
    result.backup_created = true;
    result.backup_path = last_backup_path_;
  }

  // 2. Connection.
  if (!co_await adapter_->is_connected() || adapter_->link_lost()) {
    result.errors.push_back("Adapter not connected");
    co_return result;
  }

  // 3. Battery: a module that loses power halfway through a write can be left unusable.
  auto volts = co_await adapter_->read_voltage();
  if (volts) {
    const float v = *volts;
    if (!std::isnan(v) && v > 0.0f && v < kMinimumWriteVolts) {
      result.errors.push_back(
          "SAFETY ABORT: Battery voltage too low for writing (" + one_decimal(v) +
          "V). Minimum 11.5V required. Start the engine or connect a battery charger before "
          "programming modules.");
      co_return result;
    }
    if (v >= kMinimumWriteVolts) log().info("Pre-write voltage check: {}V — OK", one_decimal(v));
  } else {
    log().warn("Could not read voltage before write: {} — proceeding with caution", volts.error().message());
  }

  // 4. Erasure guard, before anything is sent.
  for (const auto& [number, text] : blocks) {
    const std::string compact = without_spaces(text);
    if (erases_module(util::to_upper(compact))) {
      result.errors.push_back("SAFETY ABORT: Block " + std::to_string(number) + " data is all zeros (" +
                              compact + "). Refusing to write — this would erase the module.");
      co_return result;
    }
  }

  // 5. Checksum: the last byte is the sum of the others.
  std::vector<PreparedBlock> prepared;
  prepared.reserve(blocks.size());
  for (const auto& [number, text] : blocks) {
    std::string hex = util::to_upper(without_spaces(text));
    if (auto bytes = util::parse_hex(hex); bytes && bytes->size() >= 2) {
      unsigned sum = 0;
      for (auto it = bytes->begin(); it != bytes->end() - 1; ++it) sum += *it;
      const auto checksum = static_cast<std::uint8_t>(sum & 0xFFu);
      if (checksum != bytes->back()) {
        log().info("Block {}: checksum mismatch (existing: {}, calculated: {}) — auto-correcting",
                   two_hex(number), two_hex(bytes->back()), two_hex(checksum));
        bytes->back() = checksum;
        hex = util::hex_compact(*bytes);
      }
    }
    prepared.push_back({number, std::move(hex)});
  }

  // A restart the write's own exchanges do not see (another request met the notice) still
  // ends the write: the session is gone with the adapter's power.
  const auto restarts_before = adapter_->restarts();

  // 6. Extended session.
  adapter_->trace("Entering extended diagnostic session on module 0x" + m);
  {
    auto reply = co_await adapter_->try_send_can_frame(m, "1003");
    std::optional<OBDError> refused;
    if (!reply) {
      refused = std::move(reply.error());
    } else {
      refused = session_refusal(*reply);
    }
    if (refused) {
      result.errors.push_back("Could not enter extended diagnostic session: " + refused->message());
      co_return result;
    }
  }
  adapter_->trace("Extended session active on 0x" + m);

  // 7. The writes, one block after another, with the session kept open between them.
  std::vector<std::string> notes;
  {
    const auto executor = co_await asio::this_coro::executor;
    SessionKeeper keeper(adapter_, m, keep_alive_, executor);
    constexpr std::string_view kResetNote =
        "Adapter reset during write operation: the remaining blocks were not written";
    for (const auto& block : prepared) {
      if (adapter_->restarts() != restarts_before) {
        notes.emplace_back(kResetNote);
        break;
      }
      const std::string did = "DE" + two_hex(block.number);
      auto reply = co_await adapter_->write_did(m, did, block.text);
      keeper.touch();
      if (!reply) {
        notes.push_back("Block " + std::to_string(block.number) +
                        " write failed: " + reply.error().message());
        if (adapter_->restarts() != restarts_before) {
          // Its settings (network, header) are gone: nothing more goes out under them.
          notes.emplace_back(kResetNote);
          break;
        }
      } else if (joined_upper(*reply).starts_with("6E")) {
        log().info("Block {} written OK", two_hex(block.number));
      } else {
        notes.push_back("Block " + std::to_string(block.number) + " write failed: unexpected response " +
                        elm327::list_notation(*reply));
      }
      if (!co_await adapter_->is_connected() || adapter_->link_lost()) {
        notes.push_back("Connection lost during write operation");
        break;
      }
    }
    co_await keeper.stop();
  }

  // 8. Back to the default session, whatever happened.
  adapter_->trace("Returning to default session on module 0x" + m);
  auto back = co_await adapter_->try_send_can_frame(m, "1001");
  if (back) {
    adapter_->trace("Default session restored on 0x" + m);
  } else {
    adapter_->trace("exit_extended_session warning (non-fatal): " + back.error().message());
  }

  // 9. A failed write is not verified.
  if (!notes.empty()) {
    result.errors.insert(result.errors.end(), notes.begin(), notes.end());
    co_return result;
  }

  // 10, 11. Read-back.
  auto verified = co_await verify_write(m, prepared);
  if (!verified) {
    result.errors.push_back("Verification failed: " + verified.error().message());
  } else if (!*verified) {
    result.errors.push_back("Verification failed: data mismatch");
  } else {
    result.verification_passed = true;
    result.success = true;
  }
  co_return result;
}

asio::awaitable<Result<bool>> SafetyManager::verify_write(const std::string& module_id,
                                                          const std::vector<PreparedBlock>& blocks) {
  log().info("Verifying written data for module 0x{}", module_id);
  for (const auto& block : blocks) {
    const std::string did = "DE" + two_hex(block.number);
    auto reply = co_await adapter_->read_did(module_id, did);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto actual = elm327::ELM327Adapter::extract_did_data(*reply, did);
    if (!actual) {
      log().warn("Block {} verification failed: unexpected response format {}", block.number,
                 elm327::list_notation(*reply));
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

asio::awaitable<WriteResult> SafetyManager::restore_backup(const BackupData& backup) {
  log().info("Restoring module 0x{} from backup", backup.module_id);
  std::vector<BlockWrite> blocks;
  blocks.reserve(backup.data.blocks.size());
  for (const auto& block : backup.data.blocks) blocks.emplace_back(block.block_number, block.data);
  co_return co_await write_module(backup.module_id, std::move(blocks), false);
}

}  // namespace kestrune::obd::safety
