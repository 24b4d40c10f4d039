/*
 * Runs the simulator. It parses the command line, loads the vehicle profile from a file or the
 * built-in text, loads an optional replay, starts the server, and serves until SIGINT or SIGTERM.
 * After that it saves the profile if asked. The exit status is 2 for bad arguments and 1 for a
 * failed load, start or save.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <memory>
#include <vector>

#include "sim/src/io/server.hpp"
#include "sim/src/options.hpp"
#include "sim/src/profile.hpp"
#include "sim/src/replay.hpp"
#include "sim/src/vehicle.hpp"

int main(int argc, char** argv) {
  namespace sim = kestrune::sim;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto options = sim::parse_options(args);
  if (!options) {
    std::cerr << "kestrune-sim: " << options.error() << "\n" << sim::usage();
    return 2;
  }
  if (options->help) {
    std::cout << sim::usage();
    return 0;
  }
  auto profile = options->profile ? sim::load_profile(*options->profile)
                                  : sim::parse_profile(sim::default_profile_json());
  if (!profile) {
    std::cerr << "kestrune-sim: " << profile.error() << "\n";
    return 1;
  }

  // A write to a host that has gone away then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io;
  sim::Vehicle vehicle(std::move(*profile));
  sim::io::Server server(io, *options, vehicle);
  if (options->replay) {
    auto replay = sim::Replay::load(*options->replay);
    if (!replay) {
      std::cerr << "kestrune-sim: " << replay.error() << "\n";
      return 1;
    }
    // The percentage becomes a factor, so 50 gives 0.5.
    replay->set_speed(options->replay_speed_percent / 100.0);
    server.use_replay(std::make_shared<sim::Replay>(std::move(*replay)));
  }
  const auto path = server.start();
  if (!path) {
    std::cerr << "kestrune-sim: " << path.error() << "\n";
    server.stop();
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    server.stop();
    io.stop();
  });
  std::cout << "kestrune-sim: " << *path << std::endl;
  io.run();

  // Reached once io.run returns after the signal handler has stopped the server, so the saved
  // profile includes the changes made while serving.
  int status = 0;
  if (options->save) {
    if (const auto saved = sim::save_profile(vehicle.profile(), *options->save); !saved) {
      std::cerr << "kestrune-sim: " << saved.error() << "\n";
      status = 1;
    }
  }
  return status;
}
