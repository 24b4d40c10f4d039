// Round trip of one ELM327 exchange against a scripted adapter on a real pseudo-terminal.
#include <benchmark/benchmark.h>

#include "obd/elm327/adapter.hpp"
#include "support/pty_responder.hpp"
#include "support/run_async.hpp"

namespace {

using kestrune::obd::elm327::ELM327Adapter;
using kestrune::test::AsyncRuntime;
using kestrune::test::PtyResponder;

void BM_ExchangeRoundTrip(benchmark::State& state) {
  AsyncRuntime runtime(2);
  PtyResponder responder([](const std::string&) {
    return std::vector<PtyResponder::Step>{PtyResponder::answer({"41 00 BE 3F A8 13"})};
  });
  ELM327Adapter adapter(runtime.executor(), std::nullopt, false);
  if (!runtime.run(adapter.open_port(responder.path(), 38400))) {
    state.SkipWithError("cannot open the pty");
    return;
  }
  (void)runtime.run(adapter.send_command("ATZ"));  // settles the fresh port
  const auto before = adapter.stats();

  for (auto _ : state) {
    auto lines = runtime.run(adapter.send_command("0100"));
    if (!lines || lines->size() != 1) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(lines);
  }

  const auto after = adapter.stats();
  const auto exchanges = static_cast<double>(after.exchanges - before.exchanges);
  state.counters["deliberate_wait_us_per_exchange"] =
      std::chrono::duration<double, std::micro>(after.deliberate_wait - before.deliberate_wait).count() /
      exchanges;
}
BENCHMARK(BM_ExchangeRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
