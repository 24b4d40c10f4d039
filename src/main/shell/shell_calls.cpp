/*
 * Builds the asynchronous handler for the page's "shell:" calls, which turns each call into JSON
 * or an obd::Failure. Update calls go through the shared update::Updater, and offer_json and
 * progress_json reshape its results. "shell:open" must first pass check_open_target against the
 * data folder before open_with_system runs. Exit and relaunch go to the optional ShellActions
 * callbacks, and each call tests its name against every command in turn.
 */
#include "main/shell/shell_calls.hpp"

#include "kestrune/build_config.hpp"
#include "main/shell/platform.hpp"

namespace kestrune::shell {

namespace asio = boost::asio;

namespace {

// Empty notes or an empty date become JSON null, so the page never sees an empty string for them.
Json offer_json(const update::UpdateOffer& offer) {
  const auto or_null = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
  return Json{{"version", offer.version}, {"notes", or_null(offer.notes)}, {"date", or_null(offer.date)}};
}

// A total without a value goes out as null; downloaded and finished pass through unchanged.
Json progress_json(const update::UpdateProgress& progress) {
  return Json{{"total", progress.total ? Json(*progress.total) : Json(nullptr)},
              {"downloaded", progress.downloaded},
              {"finished", progress.finished}};
}

}  // namespace

ShellHandler make_shell_handler(ShellActions actions, std::shared_ptr<update::Updater> updater) {
  return [actions = std::move(actions), updater = std::move(updater)](
             std::string name, Json args) -> asio::awaitable<CommandResult> {
    // Held by the call itself: the work goes on while the handler's owner may be going away.
    const auto updates = updater && updater->configured() ? updater : nullptr;
    if (name == "shell:update_check") {
      // Not an error: a local build simply has no update server, and the page stays quiet.
      if (!updates) co_return Json{{"configured", false}, {"message", std::string(update::kNotConfigured)}};
      auto offer = co_await updates->check();
      if (!offer) co_return std::unexpected(obd::Failure(obd::OtherKind::UpdateFailed, offer.error()));
      // check() gives an optional offer that is empty when nothing newer exists, and the page
      // receives that case as null.
      co_return *offer ? offer_json(**offer) : Json(nullptr);
    }
    if (name == "shell:update_install") {
      if (!updates)
        co_return std::unexpected(
            obd::Failure(obd::OtherKind::NotAvailable, std::string(update::kNotConfigured)));
      auto installed = co_await updates->install();
      if (!installed)
        co_return std::unexpected(obd::Failure(obd::OtherKind::UpdateFailed, installed.error()));
      co_return Json(nullptr);
    }
    if (name == "shell:update_progress") {
      // Progress is read from any updater, configured or not; with no updater a default
      // UpdateProgress is reported.
      co_return progress_json(updater ? updater->progress() : update::UpdateProgress{});
    }
    if (name == "shell:app_info") {
      co_return Json{{"name", build::kProductName}, {"version", build::kVersion}};
    }
    if (name == "shell:open") {
      // Args must be an object with a string target; anything else is refused before any check or
      // opening.
      if (!args.is_object() || !args.contains("target") || !args["target"].is_string()) {
        co_return std::unexpected(
            obd::Failure(obd::OtherKind::InvalidArguments,
                         "invalid args `target` for command `shell:open`: expected a string"));
      }
      const std::string target = args["target"].get<std::string>();
      // A target this program will not open is the page's mistake; one it could not open, the system's.
      if (auto allowed = check_open_target(target, data_dir()); !allowed)
        co_return std::unexpected(obd::Failure(obd::OtherKind::InvalidArguments, allowed.error()));
      auto opened = open_with_system(target);
      if (!opened) co_return std::unexpected(obd::Failure(obd::OBDError::Kind::IoError, opened.error()));
      co_return Json(nullptr);
    }
    if (name == "shell:exit") {
      // The exit code falls back to 0 when args are not an object, lack code, or hold a
      // non-integer such as 1.5 or "1".
      const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                           ? args["code"].get<int>()
                           : 0;
      // A missing callback is skipped silently, and the call still answers null.
      if (actions.exit) actions.exit(code);
      co_return Json(nullptr);
    }
    if (name == "shell:relaunch") {
      if (actions.relaunch) actions.relaunch();
      co_return Json(nullptr);
    }
    co_return std::unexpected(obd::Failure(obd::OtherKind::UnknownCommand, "command " + name + " not found"));
  };
}

}  // namespace kestrune::shell
