#pragma once

#include <functional>

#include "main/shell/bridge_server.hpp"

namespace kestrune::shell {

// What the desktop shell does for the page beyond the command catalogue.
struct ShellActions {
  std::function<void(int code)> exit;
  std::function<void()> relaunch;
};

// The handler of "shell:" calls: shell:app_info, shell:open {target}, shell:exit {code?},
// shell:relaunch. Unknown names answer "command <name> not found".
ShellHandler make_shell_handler(ShellActions actions);

}  // namespace kestrune::shell
