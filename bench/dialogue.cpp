// Whole operations against the virtual truck with wire timing and module latency, each next to
// its floor under the simulator's model: the time the adapter's answers need on the line (the
// model passes the host's bytes at once), plus the module's answer delay for every request, plus
// the wait the adapter makes after the last answer (its adaptive final wait when it cannot know
// that no more answers come, its whole time-out when nobody answers).
//
// The live reading and the scan are also set against the plain dialogue they replace (one value
// per request; the adapter's usual wait at every address), timed in the same run against the
// same simulator, runs of the two taking turns so that the machine's load weighs on both alike.
//
// Twelve standard values of every kind (multi-value PIDs among them) are read by the PID table in
// as many requests as the live reading ("pids").
//
//   kestrune_bench_dialogue [--baud 38400] [--latency 10] [--runs 5]
//                           [--only live|pids|module|scan|write|backup]
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "obd/asbuilt/as_built.hpp"
#include "obd/diagnostics/engine.hpp"
#include "obd/safety/safety_manager.hpp"
#include "sim/testing/sim_process.hpp"
#include "support/reference_dialogue.hpp"
#include "support/run_async.hpp"
#include "support/temp_data_dir.hpp"

namespace {

using kestrune::obd::elm327::CANBus;
using kestrune::obd::elm327::ELM327Adapter;
using kestrune::obd::elm327::ExchangeStats;

// The simulator's adapter model at its power-on settings (ATST32, adaptive timing 1).
struct AdapterModel {
  double baud;
  double latency_s;
  double timeout_s() const { return 0.205; }
  double final_wait_s() const { return std::min(timeout_s(), 2 * latency_s + 0.025); }

  double floor(const ExchangeStats& before, const ExchangeStats& after) const {
    const auto bytes = after.bytes_received - before.bytes_received;
    const auto requests = after.module_requests - before.module_requests;
    const auto unanswered = after.unanswered_requests - before.unanswered_requests;
    const auto counted = after.counted_requests - before.counted_requests;
    const auto answered = requests - unanswered;
    return static_cast<double>(bytes) * 10.0 / baud     // 8N1: ten bits a byte
           + static_cast<double>(answered) * latency_s  // the module's delay
           + static_cast<double>(answered - std::min(answered, counted)) * final_wait_s()  // listening on
           + static_cast<double>(unanswered) * timeout_s();                                // nobody answered
  }
};

struct Figures {
  std::vector<double> seconds, floors;
  ExchangeStats per_run{};
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string baud = "38400", latency = "10", only;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--baud") baud = argv[i + 1];
    if (flag == "--latency") latency = argv[i + 1];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--only") only = argv[i + 1];
  }
  spdlog::set_level(spdlog::level::warn);  // the write procedure's progress lines, once per run
  kestrune::test::TempDataDir data_dir;
  kestrune::sim::testing::SimProcess sim({"--wire", "--latency", latency, "--baud", baud});
  kestrune::test::AsyncRuntime runtime(2);
  auto adapter = std::make_shared<ELM327Adapter>(runtime.executor(), std::nullopt, false);
  if (!runtime.run(adapter->connect(sim.path()))) {
    std::fprintf(stderr, "cannot connect to the simulator\n");
    return 1;
  }
  kestrune::obd::diagnostics::DiagnosticsEngine engine(adapter);
  kestrune::obd::safety::SafetyManager safety(adapter, data_dir.backups());
  const AdapterModel model{std::stod(baud), std::stod(latency) / 1000.0};

  // One run of an operation: its time, its floor and its requests go to `f`.
  const auto timed = [&](const char* name, const std::function<bool()>& once, Figures& f) {
    const auto before = adapter->stats();
    const auto start = std::chrono::steady_clock::now();
    if (!once()) {
      std::fprintf(stderr, "%s failed\n", name);
      return false;
    }
    f.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto after = adapter->stats();
    f.floors.push_back(model.floor(before, after));
    f.per_run = {after.exchanges - before.exchanges,
                 {},
                 0,
                 0,
                 after.module_requests - before.module_requests,
                 after.counted_requests - before.counted_requests,
                 after.unanswered_requests - before.unanswered_requests};
    return true;
  };

  const auto measure = [&](const char* name, const std::function<bool()>& once) {
    if (!only.empty() && only != name) return true;
    Figures f;
    for (int run = 0; run < runs; ++run) {
      if (!timed(name, once, f)) return false;
    }
    const double time = median(f.seconds), floor = median(f.floors);
    std::printf(
        "%-7s %6s baud: median %.3f s (min %.3f, max %.3f, %d runs), floor %.3f s, ratio %.2f; "
        "%llu exchanges, %llu module requests (%llu counted, %llu unanswered)\n",
        name, baud.c_str(), time, *std::min_element(f.seconds.begin(), f.seconds.end()),
        *std::max_element(f.seconds.begin(), f.seconds.end()), runs, floor, time / floor,
        static_cast<unsigned long long>(f.per_run.exchanges),
        static_cast<unsigned long long>(f.per_run.module_requests),
        static_cast<unsigned long long>(f.per_run.counted_requests),
        static_cast<unsigned long long>(f.per_run.unanswered_requests));
    std::fflush(stdout);
    return true;
  };

  // The plain dialogue and the new one, in turns; each must give the other's result.
  const auto compare = [&](const char* name, const std::function<bool()>& plain,
                           const std::function<bool()>& faster) {
    if (!only.empty() && only != name) return true;
    Figures before, after;
    for (int run = 0; run < runs; ++run) {
      if (!timed(name, plain, before) || !timed(name, faster, after)) return false;
    }
    const double t0 = median(before.seconds), t1 = median(after.seconds);
    std::printf(
        "%-7s %6s baud: plain %.3f s (%llu exchanges, %llu module requests), new %.3f s (%llu exchanges, "
        "%llu "
        "module requests): new / plain %.2f (%d runs each, in turns)\n",
        name, baud.c_str(), t0, static_cast<unsigned long long>(before.per_run.exchanges),
        static_cast<unsigned long long>(before.per_run.module_requests), t1,
        static_cast<unsigned long long>(after.per_run.exchanges),
        static_cast<unsigned long long>(after.per_run.module_requests), t1 / t0, runs);
    std::fflush(stdout);
    return true;
  };

  // The values drift in the simulator: each reading is checked for values, not against the other.
  const auto read = [](const kestrune::obd::diagnostics::LiveData& d) {
    return d.rpm > 0 && d.battery_voltage > 0 && d.coolant_temp > 0;
  };
  bool ok = compare(
      "live", [&] { return read(runtime.run(kestrune::test::read_live_data_singly(engine))); },
      [&] { return read(runtime.run(engine.read_live_data())); });
  const std::vector<std::uint8_t> chosen{0x03, 0x15, 0x24, 0x41, 0x0C, 0x0D,
                                         0x05, 0x2F, 0x33, 0x3C, 0x46, 0x5C};
  ok = ok && measure("pids", [&] {
         const auto readings = runtime.run(engine.read_pids("7E0", chosen));
         return readings && std::all_of(readings->begin(), readings->end(), [](const auto& r) {
                  return r.status == kestrune::obd::diagnostics::PidStatus::ok;
                });
       });
  // Every known address on HS-CAN: the MS-CAN ones and the absent ones time out.
  std::vector<kestrune::obd::diagnostics::ECUModule> plain_scan;
  ok = ok && compare(
                 "scan",
                 [&] {
                   plain_scan = runtime.run(kestrune::test::scan_with_usual_wait(*adapter));
                   return !plain_scan.empty();
                 },
                 [&] { return runtime.run(engine.scan_modules()) == plain_scan; });

  ok = ok && static_cast<bool>(runtime.run(adapter->switch_bus(CANBus::MidSpeed)));
  const auto cluster = runtime.run(kestrune::obd::asbuilt::read_module(*adapter, "720"));
  // The connection's first write backs the module up; made here, so that every run below is alike.
  const auto backup = runtime.run(safety.create_backup("720"));
  if (!ok || !cluster || cluster->blocks.empty() || !backup) {
    std::fprintf(stderr, "cannot read module 720 on MS-CAN\n");
    return 1;
  }
  ok = ok && measure("module", [&] {
         const auto data = runtime.run(kestrune::obd::asbuilt::read_module(*adapter, "720"));
         return data && data->blocks.size() == cluster->blocks.size();
       });
  // The five blocks written as they are: the whole procedure (checks, session, writes, read-back)
  // runs and the cluster stays as it was.
  std::vector<kestrune::obd::safety::BlockWrite> blocks;
  for (const auto& block : cluster->blocks) blocks.emplace_back(block.block_number, block.data);
  ok = ok && measure("write", [&] {
         const auto result = runtime.run(safety.write_module("720", blocks, false));
         return result.success && result.verification_passed;
       });
  // A backup of every module of the default truck, each on its network: the whole block range of
  // each is asked, gaps and all. The truck's modules and blocks as the simulator holds them.
  struct Held {
    std::string address;
    CANBus bus;
    std::size_t blocks;
  };
  std::vector<Held> truck;
  std::size_t truck_blocks = 0;
  const auto state = nlohmann::json::parse(sim.control("state"));
  for (const auto& m : state["modules"]) {
    const auto blocks = m["as_built"].size();
    if (blocks == 0) continue;
    truck.push_back({m["address"], m["bus"] == "MS-CAN" ? CANBus::MidSpeed : CANBus::HighSpeed, blocks});
    truck_blocks += blocks;
  }
  std::stable_sort(truck.begin(), truck.end(), [](const Held& a, const Held& b) { return a.bus < b.bus; });
  ok = ok && measure("backup", [&] {
         for (const auto& m : truck) {
           if (!runtime.run(adapter->switch_bus(m.bus))) return false;
           const auto saved = runtime.run(safety.create_backup(m.address));
           if (!saved || saved->data.blocks.size() != m.blocks) {
             std::fprintf(stderr, "backup of %s: %s\n", m.address.c_str(),
                          saved ? "not every block" : saved.error().message().c_str());
             return false;
           }
         }
         return true;
       });
  if (only.empty() || only == "backup")
    std::printf("backup: %zu modules, %zu blocks\n", truck.size(), truck_blocks);
  return ok ? 0 : 1;
}
