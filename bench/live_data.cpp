// One live-data reading against the virtual truck with wire timing and module latency,
// next to its floor: the time its bytes need on the wire plus the modules' answer delay.
// `kestrune_bench_live [--baud 38400] [--latency 10] [--runs 10]`
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "obd/diagnostics/engine.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/run_async.hpp"

int main(int argc, char** argv) {
  std::string baud = "38400", latency = "10";
  int runs = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--baud") baud = argv[i + 1];
    if (flag == "--latency") latency = argv[i + 1];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
  }
  kestrune::sim::testing::SimProcess sim({"--wire", "--latency", latency, "--baud", baud});
  kestrune::test::AsyncRuntime runtime(2);
  auto adapter =
      std::make_shared<kestrune::obd::elm327::ELM327Adapter>(runtime.executor(), std::nullopt, false);
  if (!runtime.run(adapter->connect(sim.path()))) {
    std::fprintf(stderr, "cannot connect to the simulator\n");
    return 1;
  }
  kestrune::obd::diagnostics::DiagnosticsEngine engine(adapter);

  std::vector<double> seconds, floors;
  for (int run = 0; run < runs; ++run) {
    const auto before = adapter->stats();
    const auto start = std::chrono::steady_clock::now();
    const auto reading = runtime.run(engine.read_live_data());
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto after = adapter->stats();
    // 10 bits per byte on the line (8N1), and each module request waits for its module once.
    const double wire = static_cast<double>((after.bytes_sent - before.bytes_sent) +
                                            (after.bytes_received - before.bytes_received)) *
                        10.0 / std::stod(baud);
    const double modules =
        static_cast<double>(after.module_requests - before.module_requests) * std::stod(latency) / 1000.0;
    floors.push_back(wire + modules);
    if (reading.rpm == 0) std::fprintf(stderr, "warning: rpm read as 0\n");
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(floors.begin(), floors.end());
  const double median = seconds[seconds.size() / 2], floor = floors[floors.size() / 2];
  std::printf(
      "read_live_data at %s baud, module latency %s ms: median %.3f s per reading, floor %.3f s, ratio %.1f "
      "(%d runs)\n",
      baud.c_str(), latency.c_str(), median, floor, median / floor, runs);
  return 0;
}
