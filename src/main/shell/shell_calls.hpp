#pragma once

#include <functional>
#include <memory>

#include "main/shell/bridge_server.hpp"
#include "main/update/updater.hpp"

namespace kestrune::shell {

// What the desktop shell does for the page beyond the command catalogue.
struct ShellActions {
  std::function<void(int code)> exit;
  std::function<void()> relaunch;
};

// The handler of "shell:" calls: shell:app_info, shell:open {target}, shell:exit {code?},
// shell:relaunch, and the self-update: shell:update_check (null, {version, notes, date}, or
// {configured: false, message} in a build without update settings), shell:update_install,
// shell:update_progress ({total, downloaded, finished}). Without an updater, updates answer as
// not configured. Unknown names answer "command <name> not found".
ShellHandler make_shell_handler(ShellActions actions, std::shared_ptr<update::Updater> updater = nullptr);

}  // namespace kestrune::shell
