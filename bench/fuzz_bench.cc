// Fuzz executions per second of each fuzz target (native_fuzz, image_fuzz,
// differential_fuzz), on the same sanitizer-instrumented driver, machine
// and image engine the targets run: the pseudo-random inputs the standalone
// runner makes, and apart the seeds converted from the scenario scripts,
// each set round and round. Not a test.
//   platsmm_fuzz_bench [benchmark options]
//   platsmm_fuzz_bench --markdown        the README's figures, as Markdown
//   platsmm_fuzz_bench --markdown-shape  the same without timing anything
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/readme_figures.h"
#include "fuzz/pseudo_random_input.h"

// fuzz/target.cc, built once for each target's engines.
extern "C" int NativeFuzzOneInput(const uint8_t* data, size_t size);
extern "C" int ImageFuzzOneInput(const uint8_t* data, size_t size);
extern "C" int DifferentialFuzzOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kRandomInputs = 200;
constexpr size_t kMaxLen = 512;  // as the standalone runner's default

using Inputs = std::vector<std::vector<uint8_t>>;

// Every seed, in name order.
const Inputs& Seeds() {
  static const Inputs inputs = [] {
    std::vector<std::filesystem::path> seeds;
    for (const auto& e : std::filesystem::directory_iterator(PLATSMM_FUZZ_SEEDS))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') seeds.push_back(e.path());
    std::sort(seeds.begin(), seeds.end());
    Inputs v;
    for (const auto& p : seeds) {
      std::ifstream in(p, std::ios::binary);
      v.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return v;
  }();
  return inputs;
}

// The standalone runner's pseudo-random inputs.
const Inputs& Random() {
  static const Inputs inputs = [] {
    Inputs v;
    uint64_t state = 1;
    for (int i = 0; i < kRandomInputs; ++i) v.push_back(fuzz::PseudoRandomInput(&state, kMaxLen));
    return v;
  }();
  return inputs;
}

// One input an iteration, round the set: the seeds (converted scenario
// scripts, some of which wait out long modeled timeouts) and the random
// inputs apart, since their executions differ by orders of magnitude.
void BM_FuzzExecutions(benchmark::State& state, int (*one)(const uint8_t*, size_t), const Inputs& (*set)()) {
  const Inputs& inputs = set();
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& in = inputs[next++ % inputs.size()];
    one(in.data(), in.size());
  }
  state.SetItemsProcessed(state.iterations());  // executions per second
  state.counters["inputs"] = static_cast<double>(inputs.size());
  state.counters["inputs_run"] = static_cast<double>(std::min<size_t>(next, inputs.size()));
}
struct Target {
  const char* name;
  int (*one)(const uint8_t*, size_t);
};
constexpr Target kTargets[] = {{"native_fuzz", NativeFuzzOneInput},
                               {"image_fuzz", ImageFuzzOneInput},
                               {"differential_fuzz", DifferentialFuzzOneInput}};

std::string BenchName(const Target& t, const char* set) { return fmt::format("BM_FuzzExecutions/{}/{}", t.name, set); }

// The README's figures: a row a target; the targets and the number of
// pseudo-random inputs are the same in every run, the rates are timed.
void PrintMarkdown(bench::FiguresMode mode, const bench::FiguresCollector& collector) {
  auto rate = [&](const Target& t, const char* set) {
    auto it = collector.rates.find(BenchName(t, set));
    double r = it == collector.rates.end() ? 0 : it->second;
    return bench::Timed(mode, r >= 100 ? fmt::format("{:.0f}", r) : fmt::format("{:.1f}", r));
  };
  fmt::print("Fuzz executions a second of the sanitizer-instrumented targets ({}):\n\n", bench::TimedOn(mode));
  fmt::print("| target | the runner's {} pseudo-random inputs | the seeds, each once |\n", kRandomInputs);
  fmt::print("| --- | ---: | ---: |\n");
  for (const Target& t : kTargets) fmt::print("| `{}` | {} | {} |\n", t.name, rate(t, "random"), rate(t, "seeds"));
}

}  // namespace

int main(int argc, char** argv) {
  bench::FiguresMode figures = bench::TakeFiguresMode(&argc, argv);
  if (figures == bench::FiguresMode::kShape) {
    PrintMarkdown(figures, bench::FiguresCollector("items_per_second"));
    return 0;
  }
  // Every random input once at least, and every seed exactly once, unless
  // the command line sets the time.
  bool min_time_given = false;
  for (int i = 1; i < argc; ++i) min_time_given |= std::string(argv[i]).rfind("--benchmark_min_time", 0) == 0;
  benchmark::Initialize(&argc, argv);
  for (const Target& t : kTargets) {
    auto* b = benchmark::RegisterBenchmark(BenchName(t, "random").c_str(), BM_FuzzExecutions, t.one, Random);
    b->Unit(benchmark::kMicrosecond);
    if (!min_time_given) b->MinTime(3);
  }
  for (const Target& t : kTargets) {
    auto* b = benchmark::RegisterBenchmark(BenchName(t, "seeds").c_str(), BM_FuzzExecutions, t.one, Seeds);
    b->Unit(benchmark::kMillisecond);
    if (!min_time_given) b->Iterations(static_cast<benchmark::IterationCount>(Seeds().size()));
  }
  bench::FiguresCollector collector("items_per_second");
  bench::QuietForMarkdown(figures, collector, "platsmm_fuzz_bench: timing each target on its inputs");
  benchmark::RunSpecifiedBenchmarks(&collector);
  if (figures == bench::FiguresMode::kMarkdown) PrintMarkdown(figures, collector);
  benchmark::Shutdown();
  return 0;
}
