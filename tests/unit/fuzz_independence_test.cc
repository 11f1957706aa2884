// Every fuzz input starts from the same machine and engine: its outcome (the
// checks' findings, the answers and the digest of the driver's accesses of
// each run) is the same whether it runs alone, after other inputs or before
// them. The sample: inputs of past campaigns whose failures did not replay
// alone (each holds an SMI 0xFE running into the pointing-device waits),
// one stopped part-way by the residency check, and seeds with long waits,
// a runaway, faults and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/program.h"

namespace {

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct Outcome {
  std::vector<std::string> findings;
  std::vector<uint64_t> record;
  bool operator==(const Outcome&) const = default;
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<Input> Sample() {
  std::vector<Input> out;
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(PLATSMM_SOURCE_DIR "/tests/fuzz_inputs"))
    if (e.path().extension().empty()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const char* seed : {"runaway", "pointing_device_absent", "ec_faults", "key_store_flash_faults", "mailbox_calls"})
    paths.push_back(std::filesystem::path(PLATSMM_FUZZ_SEEDS) / seed);
  for (const auto& p : paths) {
    Input in{p.filename().string(), ReadFile(p)};
    if (!in.bytes.empty()) out.push_back(std::move(in));
  }
  return out;
}

// Runs the inputs in the given order on one machine.
std::vector<Outcome> RunAll(fuzz::EngineKind kind, const std::vector<Input>& inputs, const std::vector<size_t>& order) {
  fuzz::FuzzMachine f(kind);
  std::vector<std::string> findings;
  f.set_finding_sink([&](const std::string& what) { findings.push_back(what); });
  std::vector<Outcome> out(inputs.size());
  for (size_t i : order) {
    findings.clear();
    fuzz::RunProgram({&f}, inputs[i].bytes.data(), inputs[i].bytes.size());
    out[i] = {findings, f.record()};
  }
  return out;
}

// The sample is run in kGroups groups (every kGroups-th input), so that
// each test stays short.
constexpr size_t kGroups = 8;

class FuzzIndependence : public testing::TestWithParam<std::tuple<fuzz::EngineKind, size_t>> {};

TEST_P(FuzzIndependence, EachInputHasOneOutcomeAloneAndInEitherOrder) {
  const auto [kind, group] = GetParam();
  const std::vector<Input> sample = Sample();
  ASSERT_GE(sample.size(), 15u) << "the sample's files are missing";
  std::vector<Input> inputs;
  for (size_t i = group; i < sample.size(); i += kGroups) inputs.push_back(sample[i]);
  std::vector<size_t> forward(inputs.size());
  for (size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  std::vector<size_t> backward(forward.rbegin(), forward.rend());
  std::vector<Outcome> in_order = RunAll(kind, inputs, forward);
  std::vector<Outcome> reversed = RunAll(kind, inputs, backward);
  for (size_t i = 0; i < inputs.size(); ++i) {
    Outcome alone = RunAll(kind, {inputs[i]}, {0})[0];
    EXPECT_EQ(in_order[i], alone) << inputs[i].name << ": after the inputs before it, and alone";
    EXPECT_EQ(reversed[i], alone) << inputs[i].name << ": after the inputs after it, and alone";
  }
}

// The sample holds an input that the residency check stops part-way: a
// megabyte of alternative DSDT image copied from memory-mapped flash
// (its script beside it).
TEST(FuzzIndependenceSample, HoldsAnInputStoppedPartWay) {
  for (const Input& in : Sample())
    if (in.name == "residency_stopped_flash_image") {
      Outcome alone = RunAll(fuzz::EngineKind::Native, {in}, {0})[0];
      ASSERT_EQ(alone.findings.size(), 1u);
      EXPECT_NE(alone.findings[0].find("stopped"), std::string::npos) << alone.findings[0];
      return;
    }
  FAIL() << "the input stopped part-way is missing";
}

// The campaign's input that moved the ACPI PM block away before an SMI
// 0xFE without a pointing device: every stall now ends on the all-ones
// reading of the undecoded timer port, and the SMI within its bound.
TEST(FuzzIndependenceSample, TheMovedPmBlockRunsWithinItsBound) {
  for (const Input& in : Sample())
    if (in.name == "native_fuzz-finding-13f2e3b443abdd21") {
      for (fuzz::EngineKind kind : {fuzz::EngineKind::Native, fuzz::EngineKind::Image}) {
        Outcome alone = RunAll(kind, {in}, {0})[0];
        EXPECT_TRUE(alone.findings.empty()) << alone.findings[0];
      }
      return;
    }
  FAIL() << "the input is missing";
}

INSTANTIATE_TEST_SUITE_P(Engines, FuzzIndependence,
                         testing::Combine(testing::Values(fuzz::EngineKind::Native, fuzz::EngineKind::Image),
                                          testing::Range(size_t{0}, kGroups)),
                         [](const testing::TestParamInfo<std::tuple<fuzz::EngineKind, size_t>>& p) {
                           return std::string(std::get<0>(p.param) == fuzz::EngineKind::Native ? "native" : "image") +
                                  "_group" + std::to_string(std::get<1>(p.param));
                         });

}  // namespace
