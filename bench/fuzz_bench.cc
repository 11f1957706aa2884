// Fuzz executions per second of each fuzz target, on the same
// sanitizer-instrumented driver and machine the fuzzers run: every seed of
// the target's corpus, then pseudo-random inputs as the standalone runner
// makes them, round and round. Not a test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/pseudo_random_input.h"

extern "C" int MailboxFuzzOneInput(const uint8_t* data, size_t size);
extern "C" int SwSmiFuzzOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kRandomInputs = 200;
constexpr size_t kMaxLen = 512;  // as the standalone runner's default

std::vector<std::vector<uint8_t>> Inputs(const char* target) {
  std::vector<std::filesystem::path> seeds;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(PLATSMM_FUZZ_CORPUS) / target))
    if (e.is_regular_file()) seeds.push_back(e.path());
  std::sort(seeds.begin(), seeds.end());
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto& p : seeds) {
    std::ifstream in(p, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  uint64_t state = 1;
  for (int i = 0; i < kRandomInputs; ++i) inputs.push_back(fuzz::PseudoRandomInput(&state, kMaxLen));
  return inputs;
}

void BM_FuzzExecutions(benchmark::State& state, const char* target, int (*one)(const uint8_t*, size_t)) {
  const std::vector<std::vector<uint8_t>> inputs = Inputs(target);
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& in = inputs[next++ % inputs.size()];
    one(in.data(), in.size());
  }
  state.SetItemsProcessed(state.iterations());  // executions per second
  state.counters["inputs"] = static_cast<double>(inputs.size());
}
BENCHMARK_CAPTURE(BM_FuzzExecutions, mailbox_fuzz, "mailbox_fuzz", MailboxFuzzOneInput)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FuzzExecutions, sw_smi_fuzz, "sw_smi_fuzz", SwSmiFuzzOneInput)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
