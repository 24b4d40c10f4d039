// Whole-connection timing: how long the baud sweep takes to find an adapter that answers
// only at the last rate, with the adapter's real time limits (or --timeout-ms N).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "obd/elm327/adapter.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/run_async.hpp"

int main(int argc, char** argv) {
  std::uint64_t timeout_ms = kestrune::obd::elm327::ELM327Adapter::kDefaultTimeoutMs;
  std::string baud = "500000";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--timeout-ms") timeout_ms = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--baud") baud = argv[i + 1];
  }
  kestrune::sim::testing::SimProcess sim({"--baud", baud});
  kestrune::test::AsyncRuntime runtime(2);
  kestrune::obd::elm327::ELM327Adapter adapter(runtime.executor(), std::nullopt, false);
  adapter.set_timeout_ms(timeout_ms);

  const auto start = std::chrono::steady_clock::now();
  const auto connected = runtime.run(adapter.connect(sim.path()));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!connected) {
    std::fprintf(stderr, "connect failed: %s\n", connected.error().message().c_str());
    return 1;
  }
  std::printf("adapter at %s baud, time limit %llu ms: connected after %.2f s\n", baud.c_str(),
              static_cast<unsigned long long>(timeout_ms), elapsed.count());
  return 0;
}
