// Backups, verified writes and restores. The commands that talk to the vehicle hold the
// safety manager's lock from start to end, so two of them never overlap.
#include "main/commands/commands.hpp"
#include "obd/safety/safety_manager.hpp"
#include "util/blocking.hpp"
#include "util/text.hpp"

namespace kestrune::commands {

namespace asio = boost::asio;
using obd::safety::BlockWrite;
using obd::safety::SafetyManager;

namespace {

constexpr std::string_view kNoManager = "Safety manager not initialized. Connect adapter first.";

// The safety manager exists exactly while an adapter is connected.
obd::Failure no_manager() {
  return obd::Failure(obd::OBDError::Kind::AdapterNotConnected, std::string(kNoManager),
                      obd::OBDError::adapter_not_connected().hint());
}

// The folder work, as plain function objects for the blocking workers (g++ 12 corrupts lambdas
// with captures that live in a coroutine frame).
struct ListAllBackups {
  auto operator()() const {
    return obd::safety::list_backup_files(obd::safety::default_backup_dir(), std::nullopt, true);
  }
};
struct DeleteBackup {
  std::string name;
  auto operator()() const { return obd::safety::delete_backup_file(obd::safety::default_backup_dir(), name); }
};
struct LoadInterrupted {
  auto operator()() const {
    return obd::safety::load_interrupted_writes(obd::safety::interrupted_writes_file());
  }
};
struct AddInterrupted {
  obd::safety::InterruptedWrite record;
  auto operator()() const {
    return obd::safety::add_interrupted_write(obd::safety::interrupted_writes_file(), record);
  }
};
struct RemoveInterrupted {
  std::string id;
  auto operator()() const {
    return obd::safety::remove_interrupted_write(obd::safety::interrupted_writes_file(), id);
  }
};
struct ReadBackup {
  std::string name;
  auto operator()() const { return obd::safety::read_backup_file(obd::safety::default_backup_dir(), name); }
};

// Runs `body` with the manager under its lock, or refuses when there is none. The bodies
// capture nothing but references.
// A write the lost link cut off is kept on file before the caller hears of it.
asio::awaitable<void> keep_interruption(obd::safety::WriteResult& result) {
  if (!result.interrupted) co_return;
  auto pending = util::run_blocking(AddInterrupted{*result.interrupted});
  auto kept = co_await std::move(pending);
  if (!kept) {
    result.add_error({kept.error().kind(), std::nullopt,
                      "The interrupted write could not be recorded: " + kept.error().message()});
  }
}

template <class Body>
asio::awaitable<CommandResult> with_manager(AppState& state, Body body) {
  auto slot = co_await state.safety->lock();
  if (!slot->has_value()) co_return std::unexpected(no_manager());
  co_return co_await body(**slot);
}

asio::awaitable<CommandResult> create_backup(AppState& state, const Json& args) {
  return with_manager(state, [&args](SafetyManager& manager) -> asio::awaitable<CommandResult> {
    // `blocks` names blocks past the module read (the ones the mods and presets change), so that
    // the backup can bring them back too.
    auto backup = co_await manager.create_backup(text_arg(args, "moduleId"), optional_text_arg(args, "notes"),
                                                 block_numbers_arg(args, "blocks"));
    if (!backup) co_return std::unexpected(std::move(backup.error()));
    co_return obd::safety::to_json(*backup);
  });
}

asio::awaitable<CommandResult> list_backups(AppState& state, const Json& args) {
  return with_manager(state, [&args](SafetyManager& manager) -> asio::awaitable<CommandResult> {
    auto paths = co_await manager.list_backups(optional_text_arg(args, "moduleId"));
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    co_return Json(*paths);
  });
}

asio::awaitable<CommandResult> write_module(AppState& state, const Json& args) {
  return with_manager(state, [&args](SafetyManager& manager) -> asio::awaitable<CommandResult> {
    std::vector<BlockWrite> blocks;
    for (const auto& block : args.at("blocks"))
      blocks.emplace_back(block[0].get<std::uint8_t>(), block[1].get<std::string>());
    auto result = co_await manager.write_module(text_arg(args, "moduleId"), std::move(blocks),
                                                args.at("autoBackup").get<bool>());
    co_await keep_interruption(result);
    co_return obd::safety::to_json(result);
  });
}

asio::awaitable<CommandResult> restore_backup(AppState& state, const Json& args) {
  return with_manager(state, [&args](SafetyManager& manager) -> asio::awaitable<CommandResult> {
    // The argument check has read it once already; this does not fail.
    auto backup = obd::safety::backup_from_json(args.at("backup"));
    if (!backup) co_return std::unexpected(obd::Failure(obd::OtherKind::InvalidArguments, backup.error()));
    auto result = co_await manager.restore_backup(*backup);
    co_await keep_interruption(result);
    co_return obd::safety::to_json(result);
  });
}

asio::awaitable<CommandResult> list_backups_offline(AppState&, const Json&) {
  auto pending = util::run_blocking(ListAllBackups{});
  auto paths = co_await std::move(pending);
  if (!paths) co_return std::unexpected(obd::Failure(obd::OBDError::Kind::IoError, paths.error().message()));
  co_return Json(*paths);
}

asio::awaitable<CommandResult> get_backup_dir(AppState&, const Json&) {
  co_return Json(util::utf8_lossy(obd::safety::default_backup_dir().string()));
}

asio::awaitable<CommandResult> delete_backup(AppState&, const Json& args) {
  auto pending = util::run_blocking(DeleteBackup{text_arg(args, "filename")});
  auto deleted = co_await std::move(pending);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  co_return Json(nullptr);
}

asio::awaitable<CommandResult> read_backup(AppState&, const Json& args) {
  auto pending = util::run_blocking(ReadBackup{text_arg(args, "filename")});
  auto backup = co_await std::move(pending);
  if (!backup) co_return std::unexpected(std::move(backup.error()));
  co_return obd::safety::to_json(*backup);
}

// Answers at once, whatever holds the safety manager: a write holds it from start to end.
asio::awaitable<CommandResult> get_write_progress(AppState& state, const Json&) {
  const auto progress = state.write_progress->current();
  if (!progress) co_return Json(nullptr);
  co_return Json{{"module_id", progress->module_id},
                 {"step", obd::safety::step_name(progress->step)},
                 {"block", progress->block ? Json(*progress->block) : Json(nullptr)},
                 {"blocks_done", progress->blocks_done},
                 {"blocks_total", progress->blocks_total}};
}

asio::awaitable<CommandResult> get_interrupted_writes(AppState&, const Json&) {
  auto pending = util::run_blocking(LoadInterrupted{});
  auto records = co_await std::move(pending);
  if (!records) co_return std::unexpected(std::move(records.error()));
  Json out = Json::array();
  for (const auto& r : *records) out.push_back(obd::safety::to_json(r, false));
  co_return out;
}

asio::awaitable<CommandResult> dismiss_interrupted_write(AppState&, const Json& args) {
  auto pending = util::run_blocking(RemoveInterrupted{text_arg(args, "id")});
  auto removed = co_await std::move(pending);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  co_return Json(nullptr);
}

// Puts back the blocks an interrupted write touched, as they were before it; the record goes
// once the module reads back right. A restore cut off again leaves the record as it was.
asio::awaitable<CommandResult> restore_interrupted_write(AppState& state, const Json& args) {
  const std::string id = text_arg(args, "id");
  auto pending = util::run_blocking(LoadInterrupted{});
  auto records = co_await std::move(pending);
  if (!records) co_return std::unexpected(std::move(records.error()));
  const auto found =
      std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.id == id; });
  if (found == records->end())
    co_return std::unexpected(obd::Failure(obd::OtherKind::NotFound, "No interrupted write " + id));
  if (found->restore_blocks.empty()) {
    co_return std::unexpected(
        obd::Failure(obd::OBDError::Kind::BackupRequired,
                     "Nothing is known of module " + found->module_id +
                         "'s blocks before the write: restore it from a backup file instead.",
                     "Restore the module from one of its backup files."));
  }
  obd::safety::BackupData backup;
  backup.module_id = found->module_id;
  backup.data.module_id = found->module_id;
  for (const auto& [number, hex] : found->restore_blocks) backup.data.blocks.push_back({number, hex});
  if (!co_await state.adapter->is_connected())
    co_return std::unexpected(obd::OBDError::adapter_not_connected());
  // The module is where it was written, whatever network the adapter is on since; the network is
  // held before the write's own lock, as every routed command holds it.
  const auto written_on = found->bus ? obd::elm327::parse_bus(*found->bus) : std::nullopt;
  obd::Result<NetworkRouter::Lease> held = std::unexpected(obd::OBDError::adapter_not_connected());
  if (written_on) {
    held = co_await state.router->hold(*written_on);
  } else {
    held = co_await state.router->hold_module(found->module_id);
  }
  if (!held) co_return std::unexpected(std::move(held.error()));
  auto slot = co_await state.safety->lock();
  if (!slot->has_value()) co_return std::unexpected(no_manager());
  auto result = co_await (*slot)->restore_backup(backup);
  result.interrupted.reset();
  if (result.success && result.verification_passed) {
    auto removing = util::run_blocking(RemoveInterrupted{id});
    auto removed = co_await std::move(removing);
    if (!removed)
      result.add_error({removed.error().kind(), std::nullopt,
                        "Restored, but the notice could not be removed: " + removed.error().message()});
  }
  co_return obd::safety::to_json(result);
}

}  // namespace

asio::awaitable<void> note_vin(AppState& state, const std::string& vin) {
  auto slot = co_await state.safety->lock();
  if (slot->has_value()) (*slot)->note_vin(vin);
}

void register_safety_commands(CommandTable& table) {
  table.emplace("get_interrupted_writes", Command{{}, get_interrupted_writes});
  table.emplace("dismiss_interrupted_write", Command{{{"id", ArgType::text}}, dismiss_interrupted_write});
  table.emplace("restore_interrupted_write", Command{{{"id", ArgType::text}}, restore_interrupted_write});
  table.emplace("get_write_progress", Command{{}, get_write_progress});
  const auto on_module = Route::module_at("/moduleId");
  table.emplace("create_backup", Command{{{"moduleId", ArgType::module_address},
                                          {"notes", ArgType::optional_text},
                                          {"blocks", ArgType::optional_block_numbers}},
                                         create_backup,
                                         on_module});
  table.emplace("list_backups", Command{{{"moduleId", ArgType::optional_text}}, list_backups});
  table.emplace("write_module", Command{{{"moduleId", ArgType::module_address},
                                         {"blocks", ArgType::block_list},
                                         {"autoBackup", ArgType::boolean}},
                                        write_module,
                                        on_module});
  table.emplace(
      "restore_backup",
      Command{{{"backup", ArgType::backup}}, restore_backup, Route::module_at("/backup/module_id")});
  table.emplace("list_backups_offline", Command{{}, list_backups_offline});
  table.emplace("get_backup_dir", Command{{}, get_backup_dir});
  table.emplace("delete_backup", Command{{{"filename", ArgType::text}}, delete_backup});
  table.emplace("read_backup", Command{{{"filename", ArgType::text}}, read_backup});
}

}  // namespace kestrune::commands
