// Memory over a long run: the resident set after 10^3 and after 10^6
// requests (mailbox calls and software SMIs in turn on the default
// machine), and what one ACPI table switch that copies a 1 MB DSDT image
// adds. A machine that keeps something for every request, or a count for
// every byte a copy touches, shows here. Not a test: figures.
//
//   platsmm_memory_bench [--engine native|image] [--requests N]
//   platsmm_memory_bench --markdown        the README's figures (both engines, 10^6 requests)
//   platsmm_memory_bench --markdown-shape  the same without measuring anything
//
// Exits non-zero when the engine cannot be opened or a request faulted.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/readme_figures.h"
#include "engines/engine_factory.h"
#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"

namespace {

// VmRSS of this process, in bytes.
uint64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void Smi(sim::Machine& m, uint8_t sub) {
  m.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
}

// Mailbox offsets of a call's command and argument bytes.
constexpr uint64_t kCommandByte = 32, kServiceByte = 33, kArgumentByte = 34;

// One request of the rotation: a cheap call, a built-in command, a
// service command and an SMI.
void Request(sim::Machine& m, uint64_t i) {
  switch (i % 4) {
    case 0: m.MailboxCall(0x03); break;
    case 1:
      m.ExternalMemWrite(m.mailbox_base() + kCommandByte, 0x18, 1);
      m.ExternalMemWrite(m.mailbox_base() + kArgumentByte, 0x01, 1);
      m.MailboxCall(0x02);
      break;
    case 2:
      m.ExternalMemWrite(m.mailbox_base() + kServiceByte, 0x00, 1);
      m.MailboxCall(0x01);
      break;
    default: Smi(m, 0xE4); break;
  }
}

void Put32(sim::Machine& m, uint64_t address, uint32_t v) { m.ExternalMemWrite(address, v, 4); }

// What one engine's run gives.
struct Figures {
  uint64_t booted = 0, after_thousand = 0, after_all = 0, requests = 0;
  uint64_t switch_adds = 0;
  bool copied = false;
  std::string fault;
};

bool Measure(const std::string& engine_name, uint64_t requests, Figures* f, bool print) {
  std::string error;
  std::unique_ptr<sim::Engine> engine = engines::MakeEngine(engine_name, &error);
  if (!engine) {
    fmt::print(stderr, "{}\n", error);
    return false;
  }
  sim::Machine m(sim::DefaultMachineConfig());
  m.SetEngine(engine.get());
  m.Boot();
  Smi(m, 0xE3);
  f->requests = requests;
  f->booted = ResidentBytes();
  if (print) {
    fmt::print("engine {}\n", engine_name);
    fmt::print("{:<44} {:>10.1f} MB\n", "booted, mailbox registered", Mb(f->booted));
  }
  uint64_t done = 0;
  for (uint64_t mark : {uint64_t{1000}, requests}) {
    for (; done < mark; ++done) Request(m, done);
    uint64_t rss = ResidentBytes();
    if (mark == 1000) f->after_thousand = rss;
    f->after_all = rss;
    if (print) fmt::print("{:<44} {:>10.1f} MB\n", fmt::format("after {} requests", done), Mb(rss));
  }
  if (print && requests > 1000)
    fmt::print("{:<44} {:>10.1f} B per request\n", "growth from 10^3 on",
               static_cast<double>(static_cast<int64_t>(f->after_all - f->after_thousand)) /
                   static_cast<double>(requests - 1000));

  // The table switch copying a 1 MB image over a DSDT moved into scratch
  // RAM (the default DSDT has no megabyte behind it).
  constexpr uint32_t kImageLength = 0x100000;
  const uint64_t image = sim::kScratchRamBase, dsdt = sim::kScratchRamBase + 0x200000;
  for (uint64_t at = 0; at < kImageLength; at += 8) m.ExternalMemWrite(image + at, 0x2222222222222222, 8);
  Put32(m, dsdt + sim::kAcpiLengthOffset, sim::kAcpiHeaderSize);
  Put32(m, sim::kDefaultAcpiLayout.fadt + sim::kFadtDsdtOffset, static_cast<uint32_t>(dsdt));
  Put32(m, m.setup_base() + sim::kSetupImageAddress, static_cast<uint32_t>(image));
  Put32(m, m.setup_base() + sim::kSetupImageLength, kImageLength);
  uint64_t before = ResidentBytes();
  m.ExternalMemWrite(m.mailbox_base() + kServiceByte, 0x31, 1);
  m.MailboxCall(0x01);
  f->switch_adds = ResidentBytes() - before;
  f->copied = m.ExternalMemRead(dsdt + kImageLength - 8, 8) == 0x2222222222222222;
  if (print)
    fmt::print("{:<44} {:>10.1f} MB ({})\n", "one table switch copying 1 MB adds", Mb(f->switch_adds),
               f->copied ? "copied" : "NOT copied");
  f->fault = m.TakeEngineFault();
  if (!f->fault.empty()) fmt::print(stderr, "{}\n", f->fault);
  return f->fault.empty() && f->copied;
}

// The README's block: both engines, each in a process state of its own
// only as far as one process allows (the image engine's run comes second,
// over the native one's resident set, so its figures are differences).
int PrintMarkdown(bench::FiguresMode mode) {
  constexpr uint64_t kRequests = 1'000'000;
  fmt::print(
      "The resident set of one process over a long run ({}): requests in turn (call 3, command 0x18, "
      "service command 0x00, SMI 0xE4) on a booted default machine, then one ACPI table switch copying "
      "1 MB.\n\n",
      bench::TimedOn(mode));
  fmt::print("| engine | growth from 10^3 to 10^6 requests | per request | a 1 MB table switch adds |\n");
  fmt::print("| --- | ---: | ---: | ---: |\n");
  bool ok = true;
  for (const char* engine : {"native", "image"}) {
    Figures f;
    if (mode == bench::FiguresMode::kMarkdown) {
      fmt::print(stderr, "platsmm_memory_bench: {} engine, {} requests ...\n", engine, kRequests);
      ok &= Measure(engine, kRequests, &f, false);
    }
    int64_t growth = static_cast<int64_t>(f.after_all - f.after_thousand);
    fmt::print("| {} | {} | {} | {} |\n", engine, bench::Timed(mode, fmt::format("{:.1f} MB", growth / 1048576.0)),
               bench::Timed(mode, fmt::format("{:.1f} B", static_cast<double>(growth) / (kRequests - 1000))),
               bench::Timed(mode, fmt::format("{:.1f} MB", Mb(f.switch_adds))));
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bench::FiguresMode figures = bench::TakeFiguresMode(&argc, argv);
  if (figures != bench::FiguresMode::kNone) return PrintMarkdown(figures);
  std::string engine_name = "native";
  uint64_t requests = 1'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--engine") == 0) engine_name = argv[i + 1];
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::stoull(argv[i + 1]);
  }
  Figures f;
  return Measure(engine_name, requests, &f, true) ? 0 : 1;
}
