#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrune/build_config.hpp"
#include "main/app_state.hpp"
#include "main/dispatcher.hpp"

namespace {

void start_logging() {
  auto logger = spdlog::stderr_color_mt("kestrune");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);  // errors only unless KESTRUNE_LOG says otherwise
  if (const char* levels = std::getenv("KESTRUNE_LOG")) spdlog::cfg::helpers::load_levels(levels);
}

void print_usage() {
  std::printf(
      "Usage: kestrune [--help] [--version]\n"
      "Environment: KESTRUNE_LOG=trace|debug|info|warn|error (default error)\n");
}

}  // namespace

int main(int argc, char** argv) {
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
    std::fprintf(stderr, "kestrune: unknown option %s\n", argv[i]);
    print_usage();
    return 2;
  }

  start_logging();
  spdlog::info("{} {} starting", kestrune::build::kProductName, kestrune::build::kVersion);

  boost::asio::io_context io;
  {
    auto state = kestrune::make_app_state(io.get_executor());
    kestrune::Dispatcher dispatcher(io.get_executor(), state);
    spdlog::info("command dispatcher ready with {} commands", dispatcher.names().size());

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      spdlog::info("signal {} received, shutting down", signal);
      io.stop();
    });

    std::printf("%s %s running. Press Ctrl+C to stop.\n", kestrune::build::kProductName,
                kestrune::build::kVersion);
    std::fflush(stdout);

    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) pool.emplace_back([&io] { io.run(); });
  }
  spdlog::info("stopped");
  std::printf("%s stopped.\n", kestrune::build::kProductName);
  return 0;
}
