// Speed of the simulated machine as the driver sees it: port accesses per
// second through the driver's CPU primitives, and the wall time of one
// keyboard-controller wait that times out (about one modeled second).
//   platsmm_bench [benchmark options]
//   platsmm_bench --markdown        the README's figures, as Markdown
//   platsmm_bench --markdown-shape  the same without timing anything
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/readme_figures.h"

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

// The ports whose reads are timed, each with what it is.
struct PortRead {
  uint16_t port;
  const char* what;
};
constexpr PortRead kPortReads[] = {
    {sim::kKbcCommandPort, "keyboard-controller status"},
    {sim::kEcPortPairs[0].command, "EC status"},
    {sim::kSystemControlPort, "refresh toggle"},
    {sim::kCmosBank0Data, "CMOS data"},
    {0x80, "unclaimed"},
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
BENCHMARK(BM_IoRead8)->ArgName("port")->Apply([](benchmark::internal::Benchmark* b) {
  for (const PortRead& p : kPortReads) b->Arg(p.port);
});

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
// One wait on a machine of its own: its accesses and modeled time.
struct KbcWait {
  uint64_t accesses, modeled_ns;
};
KbcWait OneKbcWait() {
  Bench b;
  b.m.dev().kbc.faults.stuck_ibf = true;
  uint64_t a0 = b.m.driver_accesses(), t0 = b.m.clock().now_ns();
  hw::KbcWaitInputEmpty(0x64);
  return {b.m.driver_accesses() - a0, b.m.clock().now_ns() - t0};
}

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

// The README's figures: a row a kind of access; which accesses, and the
// accesses and modeled time of one keyboard-controller wait, are the same
// in every run, the rates and the wait's time are timed.
void PrintMarkdown(bench::FiguresMode mode, const bench::FiguresCollector& c) {
  auto rate = [&](const std::string& name) {
    auto it = c.rates.find(name);
    bool measured = it != c.rates.end() && it->second > 0;
    return bench::Timed(mode, measured
                                  ? fmt::format("{:.1f} million ({:.1f} ns each)", it->second / 1e6, 1e9 / it->second)
                                  : "not run");
  };
  fmt::print("Simulated accesses through the driver's primitives on the native engine ({}):\n\n", bench::TimedOn(mode));
  fmt::print("| access | a second |\n| --- | ---: |\n");
  for (const PortRead& p : kPortReads)
    fmt::print("| io read of port {:#x}, {} | {} |\n", p.port, p.what, rate(fmt::format("BM_IoRead8/port:{}", p.port)));
  fmt::print("| io read of the PM timer (32 bits) | {} |\n", rate("BM_IoRead32PmTimer"));
  fmt::print("| io write of port 0xed | {} |\n", rate("BM_IoWrite8"));
  KbcWait w = OneKbcWait();
  auto it = c.seconds.find("BM_KbcWaitTimeout");
  fmt::print(
      "\nA keyboard-controller wait that runs to its bound: {:.2f} million accesses, {:.3f} ms of modeled time, in "
      "{} of the host's.\n",
      static_cast<double>(w.accesses) / 1e6, static_cast<double>(w.modeled_ns) / 1e6,
      bench::Timed(mode, it == c.seconds.end() ? "not run" : fmt::format("{:.2f} ms", it->second * 1e3)));
}

}  // namespace

int main(int argc, char** argv) {
  bench::FiguresMode figures = bench::TakeFiguresMode(&argc, argv);
  if (figures == bench::FiguresMode::kShape) {
    PrintMarkdown(figures, bench::FiguresCollector("accesses/s"));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::FiguresCollector collector("accesses/s");
  bench::QuietForMarkdown(figures, collector, "platsmm_bench: timing the simulated machine's accesses");
  benchmark::RunSpecifiedBenchmarks(&collector);
  if (figures == bench::FiguresMode::kMarkdown) PrintMarkdown(figures, collector);
  benchmark::Shutdown();
  return 0;
}
