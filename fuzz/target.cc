// A fuzz target: LLVMFuzzerTestOneInput runs the input as a program
// (fuzz/program.h) on the engines named by PLATSMM_FUZZ_ENGINES: "native",
// "image", or "native,image" for the differential mode. At exit it prints
// its figures (operations run, SMI and call residency, the long waits seen);
// when PLATSMM_FUZZ_STATS names a file, the process keeps them in
// FILE.<pid> as one line, rewritten every 1024 inputs, every second and at exit, so that
// a process ended by a finding leaves them too.
// With PLATSMM_FUZZ_FINDINGS=DIR a failed check does not end the process:
// the input is written to DIR/<target>-finding-<hash> with the check's
// message beside it (.txt), once for each message (numbers aside), and the
// next input runs; the figures count every finding.
// PLATSMM_FUZZ_PLANT=heap-overflow plants a fault for the sanitizers, =leak
// a leak that LeakSanitizer reports at exit;
// PLATSMM_FUZZ_TRACE prints each operation as it runs (to read a finding),
// PLATSMM_FUZZ_TRACE=accesses each access of the driver too.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/program.h"

#ifndef PLATSMM_FUZZ_ENGINES
#error "PLATSMM_FUZZ_ENGINES names the engines of the target"
#endif

namespace {

constexpr const char* kTarget = PLATSMM_FUZZ_TARGET;

std::vector<fuzz::FuzzMachine*>& Machines() {
  static std::vector<fuzz::FuzzMachine*>* machines = [] {
    auto* v = new std::vector<fuzz::FuzzMachine*>;  // lives as long as the process
    std::string engines = PLATSMM_FUZZ_ENGINES;
    if (engines.find("native") != std::string::npos) v->push_back(new fuzz::FuzzMachine(fuzz::EngineKind::Native));
    if (engines.find("image") != std::string::npos) v->push_back(new fuzz::FuzzMachine(fuzz::EngineKind::Image));
    return v;
  }();
  return *machines;
}

uint64_t g_inputs = 0, g_findings = 0;
std::string g_finding;          // the first failed check of the input running
std::set<std::string> g_kinds;  // the messages written, numbers aside

// Writes the input of a finding, once for each kind of message.
void SaveFinding(const char* dir, const uint8_t* data, size_t size) {
  std::string kind = g_finding;
  for (char& c : kind)
    if (std::isxdigit(static_cast<unsigned char>(c))) c = '#';
  if (!g_kinds.insert(kind).second) return;
  uint64_t h = 0xCBF29CE484222325ULL;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ULL;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  std::string base = std::string(dir) + "/" + kTarget + "-finding-" + name;
  if (std::FILE* f = std::fopen(base.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen((base + ".txt").c_str(), "w")) {
    std::fprintf(f, "%s\n", g_finding.c_str());
    std::fclose(f);
  }
}

std::string Figures() {
  const fuzz::FuzzMachine& f = *Machines().front();
  const sim::checks::ResidencyReport& r = f.residency();
  std::string line = "inputs " + std::to_string(g_inputs) + " findings " + std::to_string(g_findings) + " operations " +
                     std::to_string(f.operations()) + " runs " + std::to_string(r.calls) + " power-cycles " +
                     std::to_string(f.power_cycles()) + " restarts-restored " + std::to_string(f.restarts_restored()) +
                     " over-150us " + std::to_string(r.over_budget) + " longest-ns " + std::to_string(r.longest_ns);
  for (const sim::checks::WaitRow& w : sim::checks::kWaits)
    line += std::string(" long-wait[") + w.name + "] " + std::to_string(r.long_waits[static_cast<int>(w.wait)]);
  return line;
}

void KeepFigures() {
  const char* path = std::getenv("PLATSMM_FUZZ_STATS");
  if (path == nullptr) return;
  std::string file = std::string(path) + "." + std::to_string(getpid());
  if (std::FILE* out = std::fopen(file.c_str(), "w")) {
    std::fprintf(out, "%s\n", Figures().c_str());
    std::fclose(out);
  }
}

void PrintFigures() {
  std::fprintf(stderr, "fuzz figures (%s): %s\n", PLATSMM_FUZZ_ENGINES, Figures().c_str());
  KeepFigures();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A planted fault that shows the sanitizers are in the target.
  if (const char* plant = std::getenv("PLATSMM_FUZZ_PLANT"); plant && std::string(plant) == "heap-overflow") {
    // The index comes through a volatile so that the compiler cannot see
    // the read past the end; the sanitizer must.
    volatile size_t past_end = 8;
    volatile char* p = new char[8];
    std::fprintf(stderr, "planted read: %d\n", p[past_end]);
  }
  if (const char* plant = std::getenv("PLATSMM_FUZZ_PLANT"); plant && std::string(plant) == "leak")
    std::fprintf(stderr, "planted leak: %p\n", static_cast<void*>(new char[16]));
  if (std::getenv("PLATSMM_FUZZ_FINDINGS") != nullptr)
    for (fuzz::FuzzMachine* f : Machines())
      f->set_finding_sink([](const std::string& what) {
        if (g_finding.empty()) g_finding = what;
      });
  Machines();
  std::atexit(PrintFigures);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ++g_inputs;
  fuzz::RunProgram(Machines(), data, size);
  if (!g_finding.empty()) {
    ++g_findings;
    std::fprintf(stderr, "fuzz check failed: %s\n", g_finding.c_str());
    SaveFinding(std::getenv("PLATSMM_FUZZ_FINDINGS"), data, size);
    g_finding.clear();
  }
  // Every 1024 inputs, and every second for a slow target, so that a
  // campaign's live line counts what its summary will.
  static std::time_t kept_at = 0;
  if (g_inputs % 1024 == 0 || std::time(nullptr) != kept_at) {
    kept_at = std::time(nullptr);
    KeepFigures();
  }
  return 0;
}
