// Runs a fuzz target without libFuzzer: every file of the given corpus
// directories (or files), then N pseudo-random inputs from a fixed seed, so
// a run is the same every time. On a failed check or a sanitizer report the
// input is written to fuzz-failure-<target>.bin in the working directory
// and named on standard error; rerun it by passing that file. A run that
// takes a while shows its progress on a terminal.
//
//   <target> [--runs N] [--seed S] [--max-len L] [CORPUS_DIR_OR_FILE...]
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/frontends/progress.h"
#include "fuzz/pseudo_random_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

// The input running, for the sanitizers' death callback. That callback can
// also run at exit (a leak report comes after every static object is
// destroyed), so the state lives on the heap and is never destroyed.
struct RunnerState {
  std::string target = "fuzz";
  std::string label;
  std::vector<uint8_t> input;
  cli::Progress* progress = nullptr;
  bool finished = false;  // every input ran: a report now is made at exit
};
RunnerState& State() {
  static RunnerState* state = new RunnerState;
  return *state;
}

void SaveInput() {
  RunnerState& s = State();
  if (s.progress != nullptr) s.progress->Clear();
  std::string path = "fuzz-failure-" + s.target + ".bin";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!s.input.empty()) std::fwrite(s.input.data(), 1, s.input.size(), f);
    std::fclose(f);
  }
  std::fprintf(stderr, "%s: %s (%zu bytes), saved as %s\n",
               s.finished ? "report at exit, after every input passed; the last input" : "failing input",
               s.label.c_str(), s.input.size(), path.c_str());
}

void OnSanitizerDeath() { SaveInput(); }

void OnAbort(int) {
  SaveInput();
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void Run(const std::string& label, std::vector<uint8_t> bytes) {
  RunnerState& s = State();
  s.label = label;
  s.input = std::move(bytes);
  LLVMFuzzerTestOneInput(s.input.data(), s.input.size());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// UBSan's fatal reports end in abort() here (and so reach OnAbort) instead
// of a plain exit; stack traces make them readable.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:abort_on_error=1"; }

int main(int argc, char** argv) {
  RunnerState& runner = State();
  runner.target = std::filesystem::path(argv[0]).filename().string();
  const char* target = runner.target.c_str();
  uint64_t runs = 1000, seed = 1;
  size_t max_len = 512;
  std::vector<std::filesystem::path> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--runs" || a == "--seed" || a == "--max-len") && i + 1 < argc) {
      uint64_t v = std::strtoull(argv[++i], nullptr, 0);
      if (a == "--runs")
        runs = v;
      else if (a == "--seed")
        seed = v;
      else
        max_len = v;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "usage: %s [--runs N] [--seed S] [--max-len L] [CORPUS_DIR_OR_FILE...]\n", argv[0]);
      return 2;
    } else {
      corpus.emplace_back(a);
    }
  }
  __sanitizer_set_death_callback(OnSanitizerDeath);
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  auto start = std::chrono::steady_clock::now();
  std::signal(SIGABRT, OnAbort);

  std::vector<std::filesystem::path> files;
  for (const auto& c : corpus) {
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(c)) {
      for (const auto& e : std::filesystem::directory_iterator(c))
        if (e.is_regular_file()) paths.push_back(e.path());
      std::sort(paths.begin(), paths.end());
    } else if (std::filesystem::is_regular_file(c)) {
      paths.push_back(c);
    } else {
      std::fprintf(stderr, "%s: no such corpus: %s\n", target, c.string().c_str());
      return 2;
    }
    files.insert(files.end(), paths.begin(), paths.end());
  }

  cli::Progress progress(target, files.size() + runs);
  runner.progress = &progress;
  uint64_t done = 0;
  for (const auto& p : files) {
    Run(p.string(), ReadFile(p));
    progress.Update(++done);
  }
  uint64_t state = seed ? seed : 1;
  for (uint64_t r = 0; r < runs; ++r) {
    Run("pseudo-random input " + std::to_string(r) + " of seed " + std::to_string(seed),
        fuzz::PseudoRandomInput(&state, max_len));
    progress.Update(++done);
  }
  progress.Clear();
  runner.progress = nullptr;
  runner.finished = true;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu corpus inputs and %llu pseudo-random inputs passed (%.0f inputs/s)\n", target, files.size(),
              static_cast<unsigned long long>(runs), (files.size() + runs) / (seconds > 0 ? seconds : 1));
  return 0;
}
