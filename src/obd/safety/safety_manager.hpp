#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "obd/elm327/adapter.hpp"
#include "obd/safety/backup.hpp"
#include "obd/safety/interrupted.hpp"
#include "obd/safety/write_progress.hpp"

namespace kestrune::obd::safety {

// One failure of a write: its kind, the block it concerns (none when it concerns the write as a
// whole or several blocks) and its text.
struct WriteError {
  ErrorKind kind;
  std::optional<std::uint8_t> block;
  std::string message;
};

// What a write did. Every failure of a step is in `errors`, in the order it happened, and beside
// it in `error_details` with its kind and block.
struct WriteResult {
  bool success = false;
  bool backup_created = false;
  std::optional<std::string> backup_path;
  bool verification_passed = false;
  std::vector<std::string> errors;
  std::vector<WriteError> error_details;
  // Set when a lost link cut the write off after it had begun sending blocks.
  std::optional<InterruptedWrite> interrupted;

  // Adds a failure to both lists.
  void add_error(WriteError error) {
    errors.push_back(error.message);
    error_details.push_back(std::move(error));
  }
};

Json to_json(const WriteResult& result);

// Why a module's answer to the extended-session request (1003) refuses it, if it does.
std::optional<OBDError> session_refusal(const elm327::ResponseLines& reply);

// (block number, block text in hex, spaces allowed)
using BlockWrite = std::pair<std::uint8_t, std::string>;

// Guards every write to a module: a backup first, then checks, session control, the writes
// and a read-back. Created by a successful connection and dropped by a disconnect; its
// holder serialises the calls (one backup, write or listing at a time).
class SafetyManager {
 public:
  static constexpr float kMinimumWriteVolts = 11.5f;
  // A module leaves its extended session after about 5 s without a request; steps further
  // apart than this get a tester-present request in between.
  static constexpr std::chrono::milliseconds kDefaultSessionKeepAlive{2000};

  // `progress` is told each step of a write while it runs, and emptied when it ends.
  explicit SafetyManager(std::shared_ptr<elm327::ELM327Adapter> adapter,
                         std::optional<std::filesystem::path> backup_dir = std::nullopt,
                         std::shared_ptr<WriteProgressBoard> progress = nullptr);

  const std::shared_ptr<elm327::ELM327Adapter>& adapter() const { return adapter_; }
  const std::filesystem::path& backup_dir() const { return backup_dir_; }
  const std::optional<BackupData>& last_backup() const { return last_backup_; }
  void set_session_keep_alive(std::chrono::milliseconds interval) { keep_alive_ = interval; }

  // Reads every As-Built block of the module, the VIN and the adapter's identity, and saves
  // them as a backup file. `also` names blocks the backup must hold beyond those the module read
  // reaches (the blocks a write is about to change).
  boost::asio::awaitable<Result<BackupData>> create_backup(std::string module_id,
                                                           std::optional<std::string> notes = std::nullopt,
                                                           std::vector<std::uint8_t> also = {});
  // Writes the backup file (on a blocking worker) and answers its path.
  boost::asio::awaitable<Result<std::filesystem::path>> save_backup(const BackupData& backup);
  boost::asio::awaitable<Result<std::vector<std::string>>> list_backups(std::optional<std::string> module_id);

  // The verified write: backup, connection, battery, erasure guard, checksum correction where
  // the module keeps a checksum, extended session, writes, default session, read-back. Never
  // fails: see `errors`.
  boost::asio::awaitable<WriteResult> write_module(std::string module_id, std::vector<BlockWrite> blocks,
                                                   bool auto_backup);
  // Writes a backup's blocks, byte for byte, to the module named at its top level, with no new
  // backup unless this connection has made none yet.
  boost::asio::awaitable<WriteResult> restore_backup(const BackupData& backup);

  // The VIN this connection's vehicle answered, as a VIN read found it: backups take it from
  // here rather than moving the adapter to HS-CAN and back in the middle of a module's work.
  void note_vin(std::string vin) { known_vin_ = std::move(vin); }

 private:
  struct PreparedBlock {
    std::uint8_t number;
    std::string text;  // upper-case hex without spaces, as it goes to the module
  };
  // A restore puts back the saved bytes exactly; a write corrects a block's checksum byte where
  // the module keeps one.
  enum class Checksums { as_the_module_keeps, never };
  using Stop = std::optional<WriteError>;  // why the write ends before a block is written

  boost::asio::awaitable<WriteResult> write_blocks(std::string module_id, std::vector<BlockWrite> blocks,
                                                   bool auto_backup, Checksums checksums);

  // The steps of a write, in their order.
  // Connection, battery and erasure guard.
  boost::asio::awaitable<Stop> guards(const std::vector<BlockWrite>& blocks);
  boost::asio::awaitable<Stop> check_battery();
  // The texts to write. `held` is the module's blocks as the write's own backup read them;
  // without it the blocks are read from the module when a checksum has to be judged.
  boost::asio::awaitable<std::expected<std::vector<PreparedBlock>, WriteError>> prepare(
      const std::string& module_id, const std::vector<BlockWrite>& blocks, Checksums checksums,
      const std::optional<asbuilt::ModuleData>& held);
  // The block the module holds now, nothing when it has no such block.
  boost::asio::awaitable<Result<std::optional<std::string>>> current_block(
      const std::string& module_id, std::uint8_t number, const std::optional<asbuilt::ModuleData>& held);
  boost::asio::awaitable<Stop> enter_extended_session(const std::string& module_id);
  struct WriteOutcome {
    std::vector<WriteError> failures;     // in order; empty when every block was written
    std::vector<std::uint8_t> confirmed;  // blocks the module confirmed
    bool link_lost = false;
  };
  // Writes each block in turn. An adapter restart counted after `restarts_before` ends it, and
  // so does a lost link.
  boost::asio::awaitable<WriteOutcome> write_each(const std::string& module_id,
                                                  const std::vector<PreparedBlock>& blocks,
                                                  std::uint64_t restarts_before);
  // A block write that was not confirmed (`what` says why): what the module holds now decides.
  // Nothing when it holds the new bytes; else the failure, saying what it holds.
  boost::asio::awaitable<std::optional<std::string>> read_back(const std::string& module_id,
                                                               const PreparedBlock& block,
                                                               const std::string& what);
  // The module's blocks before a write: the backup the write made (`held`), or else the
  // connection's last backup when it is of this module; nothing when there is neither.
  const asbuilt::ModuleData* blocks_before(const std::string& module_id,
                                           const std::optional<asbuilt::ModuleData>& held) const;
  // The record of a write the lost link cut off.
  InterruptedWrite interruption(const std::string& module_id, const std::vector<PreparedBlock>& blocks,
                                const WriteOutcome& outcome, Checksums checksums,
                                const std::optional<asbuilt::ModuleData>& held,
                                std::optional<elm327::CANBus> bus) const;
  boost::asio::awaitable<void> return_to_default_session(const std::string& module_id);
  boost::asio::awaitable<void> verify(const std::string& module_id, const std::vector<PreparedBlock>& blocks,
                                      WriteResult& result);
  // Answers whether every block read back as written.
  boost::asio::awaitable<Result<bool>> verify_write(const std::string& module_id,
                                                    const std::vector<PreparedBlock>& blocks);

  // The VIN for a backup's metadata, nothing when it cannot be read; the selected network is
  // the same afterwards.
  boost::asio::awaitable<std::optional<std::string>> read_vin_keeping_network();

  std::shared_ptr<elm327::ELM327Adapter> adapter_;
  std::filesystem::path backup_dir_;
  std::shared_ptr<WriteProgressBoard> progress_;
  std::optional<BackupData> last_backup_;
  std::string last_backup_path_;  // where `last_backup_` was saved
  std::optional<std::string> known_vin_;
  std::chrono::milliseconds keep_alive_ = kDefaultSessionKeepAlive;
};

}  // namespace kestrune::obd::safety
