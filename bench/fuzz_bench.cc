// Fuzz executions per second of each fuzz target (native_fuzz, image_fuzz,
// differential_fuzz), on the same sanitizer-instrumented driver, machine
// and image engine the targets run: every seed converted from the scenario
// scripts, then pseudo-random inputs as the standalone runner makes them,
// round and round. Not a test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/pseudo_random_input.h"

// fuzz/target.cc, built once for each target's engines.
extern "C" int NativeFuzzOneInput(const uint8_t* data, size_t size);
extern "C" int ImageFuzzOneInput(const uint8_t* data, size_t size);
extern "C" int DifferentialFuzzOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kRandomInputs = 200;
constexpr size_t kMaxLen = 512;  // as the standalone runner's default

const std::vector<std::vector<uint8_t>>& Inputs() {
  static const std::vector<std::vector<uint8_t>> inputs = [] {
    std::vector<std::filesystem::path> seeds;
    for (const auto& e : std::filesystem::directory_iterator(PLATSMM_FUZZ_SEEDS))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') seeds.push_back(e.path());
    std::sort(seeds.begin(), seeds.end());
    std::vector<std::vector<uint8_t>> v;
    for (const auto& p : seeds) {
      std::ifstream in(p, std::ios::binary);
      v.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    uint64_t state = 1;
    for (int i = 0; i < kRandomInputs; ++i) v.push_back(fuzz::PseudoRandomInput(&state, kMaxLen));
    return v;
  }();
  return inputs;
}

void BM_FuzzExecutions(benchmark::State& state, int (*one)(const uint8_t*, size_t)) {
  const auto& inputs = Inputs();
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& in = inputs[next++ % inputs.size()];
    one(in.data(), in.size());
  }
  state.SetItemsProcessed(state.iterations());  // executions per second
  state.counters["inputs"] = static_cast<double>(inputs.size());
}
BENCHMARK_CAPTURE(BM_FuzzExecutions, native_fuzz, NativeFuzzOneInput)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FuzzExecutions, image_fuzz, ImageFuzzOneInput)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FuzzExecutions, differential_fuzz, DifferentialFuzzOneInput)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
