// Round trip of one ELM327 exchange against a scripted adapter on a real pseudo-terminal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "obd/elm327/adapter.hpp"
#include "support/pty_responder.hpp"
#include "support/run_async.hpp"
#include "util/trace_log.hpp"

namespace {

using kestrune::obd::elm327::ELM327Adapter;
using kestrune::test::AsyncRuntime;
using kestrune::test::PtyResponder;

// state.range(0): 1 when the adapter trace is also written to files, as the application does.
void BM_ExchangeRoundTrip(benchmark::State& state) {
  AsyncRuntime runtime(2);
  // The process id in the folder name keeps two benchmark processes running at once from writing
  // into the same trace folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("kestrune-bench-trace-" + std::to_string(::getpid()));
  // The responder ignores each command and always answers with the same single line, the settling
  // ATZ below included.
  PtyResponder responder([](const std::string&) {
    return std::vector<PtyResponder::Step>{PtyResponder::answer({"41 00 BE 3F A8 13"})};
  });
  ELM327Adapter adapter(runtime.executor(), std::nullopt, false);
  // With argument 1 the trace also goes to files; a true result from write_through means the
  // folder could not be used, and the run is skipped.
  if (state.range(0) == 1 && adapter.trace_log().write_through({folder})) {
    state.SkipWithError("cannot write the trace");
    return;
  }
  if (!runtime.run(adapter.open_port(responder.path(), 38400))) {
    state.SkipWithError("cannot open the pty");
    return;
  }
  (void)runtime.run(adapter.send_command("ATZ"));  // settles the fresh port
  // Taken after settling, so the counters below cover only the timed loop.
  const auto before = adapter.stats();

  for (auto _ : state) {
    auto lines = runtime.run(adapter.send_command("0100"));
    if (!lines || lines->size() != 1) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(lines);
  }

  const auto after = adapter.stats();
  const auto exchanges = static_cast<double>(after.exchanges - before.exchanges);
  // The adapter's deliberate waiting over the loop, divided by its exchange count, gives
  // microseconds per exchange.
  state.counters["deliberate_wait_us_per_exchange"] =
      std::chrono::duration<double, std::micro>(after.deliberate_wait - before.deliberate_wait).count() /
      exchanges;
  // Waits up to ten seconds for pending trace lines to reach the files before the folder is
  // deleted.
  adapter.trace_log().flush(std::chrono::seconds(10));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
// Real time is measured because each exchange runs on the runtime's threads and waits on the pty,
// not on this thread's CPU.
BENCHMARK(BM_ExchangeRoundTrip)
    ->ArgName("trace_files")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// One trace line kept in memory and handed to the file writer.
void BM_TraceLine(benchmark::State& state) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("kestrune-bench-line-" + std::to_string(::getpid()));
  kestrune::util::TraceLog log;
  if (log.write_through({folder})) {
    state.SkipWithError("cannot write the trace");
    return;
  }
  // Only adding lines is timed; the flush after the loop waits for the writer.
  for (auto _ : state) log.add("HS-CAN", "RX: 41 0C 1A F8 0D 3C 05 5A 0F 48 11 26");
  log.flush(std::chrono::seconds(30));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_TraceLine)->UseRealTime()->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
