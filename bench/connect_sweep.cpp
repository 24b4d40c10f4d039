// Whole-connection timing: how long the baud sweep takes to find an adapter that answers only at
// one rate, with the adapter's real time limits (or --timeout-ms N).
//
// With --plain, the plain sweep runs first against the same simulator: at every rate the reset
// under the whole response limit, between the initialisation's fixed pauses (500 ms before ATZ,
// 1 s after it), then the set-up commands. Then `connect`: a short question at each rate, the
// reset and set-up only where something answered, waits for the adapter's prompt for pauses.
//
// With --link-delay MS, every answer of the simulated adapter reaches the host MS later, as over
// a slow Bluetooth or WiFi serial link.
//
//   kestrune_bench_sweep [--baud 500000] [--timeout-ms N] [--link-delay MS] [--plain]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "obd/elm327/adapter.hpp"
#include "obd/elm327/init_steps.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/run_async.hpp"
#include "util/sleep.hpp"

namespace {

namespace asio = boost::asio;
using kestrune::obd::elm327::ELM327Adapter;
using namespace std::chrono_literals;

// The sweep as the connection ran it before the quick search; answers whether it found the adapter.
asio::awaitable<bool> plain_sweep(ELM327Adapter& adapter, std::string port) {
  for (const auto baud : ELM327Adapter::kBaudSweep) {
    if (!co_await adapter.open_port(port, baud)) co_return false;
    co_await kestrune::util::sleep_for(500ms);
    const auto reset = co_await adapter.send_at_command("ATZ", 1);
    if (reset && !reset->empty()) {
      co_await kestrune::util::sleep_for(1s);
      bool set_up = true;
      for (const auto& step : kestrune::obd::elm327::kInitSteps) {
        const auto answer = co_await adapter.send_at_command(std::string(step.command), step.attempts);
        if (!answer && step.required) {
          set_up = false;
          break;
        }
      }
      if (set_up) co_return true;
    }
    co_await adapter.close_port();
  }
  co_return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t timeout_ms = ELM327Adapter::kDefaultTimeoutMs;
  std::string baud = "500000", link_delay = "0";
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--plain") plain = true;
    if (i + 1 >= argc) continue;
    if (flag == "--timeout-ms") timeout_ms = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--baud") baud = argv[i + 1];
    if (flag == "--link-delay") link_delay = argv[i + 1];
  }
  kestrune::sim::testing::SimProcess sim({"--baud", baud, "--link-delay", link_delay});
  kestrune::test::AsyncRuntime runtime(2);
  ELM327Adapter adapter(runtime.executor(), std::nullopt, false);
  adapter.set_timeout_ms(timeout_ms);

  if (plain) {
    const auto start = std::chrono::steady_clock::now();
    const bool found = runtime.run(plain_sweep(adapter, sim.path()));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    runtime.run(adapter.close_port());
    if (!found) {
      std::fprintf(stderr, "the plain sweep found no adapter\n");
      return 1;
    }
    std::printf("adapter at %s baud, time limit %llu ms: plain sweep connected after %.2f s\n", baud.c_str(),
                static_cast<unsigned long long>(timeout_ms), elapsed.count());
  }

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
