// Whole-operation timing of read_module against the virtual truck with wire timing on:
// `kestrune_bench_module [--module 720] [--bus MS-CAN] [--baud 38400] [--runs 5]`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "obd/elm327/adapter.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/run_async.hpp"

int main(int argc, char** argv) {
  std::string module = "720", bus = "MS-CAN", baud = "38400";
  int runs = 5;
  // Flags are read in pairs, so a last flag without a value is ignored, as is any unknown flag
  // together with the word after it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--module") module = argv[i + 1];
    if (flag == "--bus") bus = argv[i + 1];
    if (flag == "--baud") baud = argv[i + 1];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
  }
  using kestrune::obd::elm327::ELM327Adapter;
  kestrune::sim::testing::SimProcess sim({"--wire", "--baud", baud});
  kestrune::test::AsyncRuntime runtime(2);
  ELM327Adapter adapter(runtime.executor(), std::nullopt, false);
  // The bus switch runs only once the connection has succeeded; either one failing ends the
  // program before any timing.
  if (!runtime.run(adapter.connect(sim.path())) ||
      !runtime.run(adapter.switch_bus(*kestrune::obd::elm327::parse_bus(bus)))) {
    std::fprintf(stderr, "cannot connect to the simulator\n");
    return 1;
  }
  std::vector<double> seconds;
  std::size_t blocks = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto data = runtime.run(adapter.read_module(module));
    // The time is recorded before the result is checked, and a failed read ends the program with
    // its error.
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!data) {
      std::fprintf(stderr, "read_module failed: %s\n", data.error().message().c_str());
      return 1;
    }
    // Each run overwrites the count, so the printed block count is the last run's.
    blocks = data->blocks.size();
  }
  // Once sorted, the middle element is the median and the two ends are the minimum and maximum
  // printed below.
  std::sort(seconds.begin(), seconds.end());
  std::printf("read_module %s (%zu blocks) on %s at %s baud with wire timing: median %.3f s (min %.3f, max %.3f, %d runs)\n",
              module.c_str(), blocks, bus.c_str(), baud.c_str(), seconds[seconds.size() / 2], seconds.front(),
              seconds.back(), runs);
  return 0;
}
