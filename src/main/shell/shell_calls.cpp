#include "main/shell/shell_calls.hpp"

#include "kestrune/build_config.hpp"
#include "main/shell/platform.hpp"

namespace kestrune::shell {

namespace asio = boost::asio;

ShellHandler make_shell_handler(ShellActions actions) {
  return [actions = std::move(actions)](std::string name, Json args) -> asio::awaitable<CommandResult> {
    if (name == "shell:app_info") {
      co_return Json{{"name", build::kProductName}, {"version", build::kVersion}};
    }
    if (name == "shell:open") {
      if (!args.is_object() || !args.contains("target") || !args["target"].is_string()) {
        co_return std::unexpected("invalid args `target` for command `shell:open`: expected a string");
      }
      auto opened = open_with_system(args["target"].get<std::string>());
      if (!opened) co_return std::unexpected(opened.error());
      co_return Json(nullptr);
    }
    if (name == "shell:exit") {
      const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                           ? args["code"].get<int>()
                           : 0;
      if (actions.exit) actions.exit(code);
      co_return Json(nullptr);
    }
    if (name == "shell:relaunch") {
      if (actions.relaunch) actions.relaunch();
      co_return Json(nullptr);
    }
    co_return std::unexpected("command " + name + " not found");
  };
}

}  // namespace kestrune::shell
