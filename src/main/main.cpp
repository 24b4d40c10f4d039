#include <spdlog/cfg/helpers.h>
#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "kestrune/build_config.hpp"
#include "main/app_state.hpp"
#include "main/dispatcher.hpp"
#include "main/shell/bridge_server.hpp"
#include "main/shell/shell_calls.hpp"
#include "main/shell/window.hpp"
#include "main/update/updater.hpp"
#include "util/blocking.hpp"
#include "util/data_dir.hpp"
#include "util/output.hpp"
#include "util/output_sink.hpp"

namespace {

struct Options {
  std::uint16_t port = 0;
  bool window = true;
};

// Records go to standard error through its output queue: a slow reader costs records, never
// holds up the thread that logs.
void start_logging() {
  const bool color = spdlog::details::os::in_terminal(stderr) && spdlog::details::os::is_color_terminal();
  auto sink = std::make_shared<kestrune::util::OutputSink>(kestrune::util::standard_error(), color);
  auto logger = std::make_shared<spdlog::logger>("kestrune", std::move(sink));
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);  // errors only unless KESTRUNE_LOG says otherwise
  if (const char* levels = std::getenv("KESTRUNE_LOG")) spdlog::cfg::helpers::load_levels(levels);
}

void print_usage() {
  std::printf(
      "Usage: kestrune [--port N] [--no-window | --serve] [--help] [--version]\n"
      "  --port N      serve the interface on 127.0.0.1:N (default: a free port)\n"
      "  --no-window   serve only and print the address to open in a browser\n"
      "  --serve       the same as --no-window\n"
      "Environment: KESTRUNE_LOG=trace|debug|info|warn|error (default error),\n"
      "             KESTRUNE_EXTRA_PORTS=path:tcp://host:port (ports the system does not list),\n"
      "             KESTRUNE_UPDATE_ENDPOINT, KESTRUNE_UPDATE_PUBKEY (replace the build's update\n"
      "             settings), KESTRUNE_UPDATE_TARGET (the program an update replaces)\n");
}

// Answers the options, or an exit code when the program should stop at once.
std::variant<Options, int> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", kestrune::build::kProductName, kestrune::build::kVersion);
      return 0;
    }
    if (arg == "--no-window" || arg == "--serve") {
      options.window = false;
      continue;
    }
    if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc{} || end != value.data() + value.size() || port > 65535) {
        std::fprintf(stderr, "kestrune: --port needs a number from 0 to 65535, not %s\n", argv[i]);
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
      continue;
    }
    std::fprintf(stderr, "kestrune: unknown option %s\n", argv[i]);
    print_usage();
    return 2;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Options options = std::get<Options>(parsed);

  start_logging();
  spdlog::info("{} {} starting", kestrune::build::kProductName, kestrune::build::kVersion);

  boost::asio::io_context io;
  const bool window = options.window && kestrune::shell::display_available();
  std::atomic<int> exit_code{0};
  std::atomic<bool> relaunch{false};
  const auto request_quit = [&io, window] {
    if (window) kestrune::shell::quit_window();
    io.stop();
  };

  // Resolved now: once an update replaces the program, /proc/self/exe names the old file.
  const auto updater = std::make_shared<kestrune::update::Updater>(kestrune::update::config_from_build());
  {
    auto state = kestrune::make_app_state(io.get_executor());
    // The session's adapter exchange, also on disk: it outlives a window that closes or a crash.
    if (auto refused = state->adapter->trace_log().write_through({kestrune::util::data_dir() / "logs"}))
      spdlog::warn("{}; the adapter trace is kept in memory only", *refused);
    kestrune::Dispatcher dispatcher(io.get_executor(), state);
    kestrune::shell::ShellActions actions{
        [&](int code) {
          exit_code = code;
          request_quit();
        },
        [&] {
          relaunch = true;
          request_quit();
        },
    };
    kestrune::shell::BridgeServer bridge(io, dispatcher,
                                         kestrune::shell::make_shell_handler(std::move(actions), updater),
                                         {options.port, kestrune::shell::make_token(),
                                          kestrune::build::kVersion, kestrune::build::kVinService});
    const auto port = bridge.start();
    if (!port) {
      kestrune::util::standard_error().push(
          {"kestrune: cannot serve on 127.0.0.1:", std::to_string(options.port), ": ", port.error().message(),
           "\n"});
      return 1;
    }
    spdlog::info("bridge listening on {}", bridge.url());

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      spdlog::info("signal {} received, shutting down", signal);
      request_quit();
    });

    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) pool.emplace_back([&io] { io.run(); });

    if (window) {
      if (!kestrune::shell::run_window(bridge.url())) {
        kestrune::util::standard_error().push(
            {"kestrune: cannot open the window; serving at ", bridge.url(), "\n"});
        pool.clear();  // wait for a signal instead
      }
      io.stop();
    } else {
      // Through the queue of the adapter trace, so it keeps its place among those lines and a
      // full pipe never holds up the end.
      kestrune::util::standard_output().push({"Kestrune UI: ", bridge.url(), "\n"});
    }
  }
  // Blocking work still handing its result back touches `io`, which must outlive it.
  kestrune::util::wait_for_blocking_handovers();
  spdlog::info("stopped");

  if (relaunch) {
    // After an update, start the new program; /proc/self/exe still names the replaced one.
    const std::string program = updater->installed() ? updater->program().string() : "/proc/self/exe";
    // exec drops whatever is still queued: give the writers a bounded time first.
    kestrune::util::flush_standard_streams(std::chrono::seconds{1});
    ::execv(program.c_str(), argv);
    kestrune::util::standard_error().push({"kestrune: relaunch failed: ", std::strerror(errno), "\n"});
    return 1;
  }
  return exit_code;
}
