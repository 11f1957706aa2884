// Speed of the simulated machine as the driver sees it: port accesses per
// second through the driver's CPU primitives, and the wall time of one
// keyboard-controller wait that times out (about one modeled second).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "hw/timing.h"
#include "platform/cpu.h"
#include "sim/machine.h"
#include "sim/native/native_engine.h"

namespace {

struct Bench {
  Bench() : m(sim::DefaultMachineConfig()) {
    m.SetEngine(&engine);
    sim::AttachCpu(m);
  }
  sim::NativeEngine engine;
  sim::Machine m;
};

// Reads of one port; the argument is the port.
void BM_IoRead8(benchmark::State& state) {
  Bench b;
  auto port = static_cast<uint16_t>(state.range(0));
  uint64_t start = b.m.driver_accesses();
  for (auto _ : state) benchmark::DoNotOptimize(cpu::IoRead8(port));
  state.SetItemsProcessed(static_cast<int64_t>(b.m.driver_accesses() - start));
  state.counters["accesses/s"] =
      benchmark::Counter(static_cast<double>(b.m.driver_accesses() - start), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IoRead8)
    ->ArgName("port")
    ->Arg(sim::kKbcCommandPort)          // keyboard-controller status
    ->Arg(sim::kEcPortPairs[0].command)  // EC status
    ->Arg(sim::kSystemControlPort)       // refresh toggle
    ->Arg(sim::kCmosBank0Data)           // CMOS data
    ->Arg(0x80);                         // unclaimed

void BM_IoRead32PmTimer(benchmark::State& state) {
  Bench b;
  uint64_t start = b.m.driver_accesses();
  for (auto _ : state) benchmark::DoNotOptimize(cpu::IoRead32(0x1808));
  state.counters["accesses/s"] =
      benchmark::Counter(static_cast<double>(b.m.driver_accesses() - start), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IoRead32PmTimer);

void BM_IoWrite8(benchmark::State& state) {
  Bench b;
  uint64_t start = b.m.driver_accesses();
  uint8_t v = 0;
  for (auto _ : state) cpu::IoWrite8(0xED, v++);
  state.counters["accesses/s"] =
      benchmark::Counter(static_cast<double>(b.m.driver_accesses() - start), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IoWrite8);

// KbcWaitInputEmpty on a controller whose input buffer never empties:
// 65,536 status reads, each followed by Stall(15) on the PM timer.
void BM_KbcWaitTimeout(benchmark::State& state) {
  Bench b;
  b.m.dev().kbc.faults.stuck_ibf = true;
  uint64_t accesses = 0, modeled_ns = 0;
  for (auto _ : state) {
    uint64_t a0 = b.m.driver_accesses(), t0 = b.m.clock().now_ns();
    benchmark::DoNotOptimize(hw::KbcWaitInputEmpty(0x64));
    accesses += b.m.driver_accesses() - a0;
    modeled_ns += b.m.clock().now_ns() - t0;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["accesses/wait"] = static_cast<double>(accesses) / n;
  state.counters["modeled_ms/wait"] = static_cast<double>(modeled_ns) / n / 1e6;
  state.counters["accesses/s"] = benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KbcWaitTimeout)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
