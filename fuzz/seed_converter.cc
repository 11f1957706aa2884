// Turns scenario scripts into fuzz programs (fuzz/program.h), one seed per
// script, so the fuzz targets start from everything the scenarios reach.
// Lines are read as the scenario language reads them: its tokens, its
// verbs (any case, the longest name that matches). Commands that change
// the machine or run the driver become operations ('expect' and
// 'expect-error' are reduced to the command they run); reads, logs and
// other queries are left out. A 'boot' after the first, and the first one
// when knobs were set before it, becomes a restart.
//
//   platsmm_seed_converter OUTPUT_DIR SCRIPT...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/scenario/script.h"
#include "cli/scenario/verbs.h"
#include "fuzz/program.h"
#include "sim/devices/legacy_regs.h"
#include "sim/devices/pci_regs.h"
#include "sim/value_text.h"

namespace {

using fuzz::ProgramWriter;
using Tokens = std::vector<std::string>;

bool Number(const std::string& s, uint64_t* v) { return sim::ParseNumber(s, v); }

bool ByteString(const std::string& s, std::vector<uint8_t>* out) {
  std::string error;
  return sim::ParseByteString(s, out, &error);
}

std::vector<uint8_t> LittleEndian(uint64_t v, unsigned size) {
  std::vector<uint8_t> out(size);
  for (unsigned i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

uint8_t SizeCode(uint64_t width) { return width == 1 ? 0 : width == 2 ? 1 : 2; }

bool IsComparison(const std::string& t) { return t == "==" || t == "<" || t == "<=" || t == ">" || t == ">="; }

// The command an expectation runs: the tokens before its comparison.
Tokens ExpectedCommand(const Tokens& a) {
  for (size_t i = a.size(); i-- > 0;)
    if (IsComparison(a[i])) return Tokens(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(i));
  return {};
}

struct Converter {
  ProgramWriter w;
  bool booted = false, knobs_before_boot = false;

  void Port(uint64_t port, unsigned width, uint64_t value) {
    w.Operation(fuzz::kPort).U16(static_cast<uint16_t>(port)).Byte(SizeCode(width));
    w.U32(static_cast<uint32_t>(value));
  }

  // smi SUB, smi CODE SUB, smi COUNT CODE SUB: the driver's SMI an
  // operation of its own, another code its two port writes.
  void Smi(const Tokens& a) {
    uint64_t count = 1, code = sim::kSwSmiValue, sub = 0;
    size_t at = 0;
    if (a.empty() || a.size() > 3) return;
    if (a.size() == 3 && !Number(a[at++], &count)) return;
    if (a.size() >= 2 && !Number(a[at++], &code)) return;
    if (!Number(a[at], &sub) || code > 0xFF || sub > 0xFF) return;
    for (uint64_t i = 0; i < count; ++i) {
      if (code == sim::kSwSmiValue) {
        w.Operation(fuzz::kSmi).Byte(static_cast<uint8_t>(sub));
      } else {
        Port(sim::kApmStatusPort, 1, sub);
        Port(sim::kApmControlPort, 1, code);
      }
    }
  }

  // pci write {B:D.F|BUS DEV FN} REG WIDTH VAL
  void PciWrite(const Tokens& a) {
    uint32_t bus = 0, dev = 0, fn = 0;
    size_t next = 1;
    uint64_t n[3];
    if (a.empty()) return;
    if (!sim::ParsePciAddress(a[0], &bus, &dev, &fn)) {
      if (a.size() < 3 || !Number(a[0], &n[0]) || !Number(a[1], &n[1]) || !Number(a[2], &n[2])) return;
      bus = static_cast<uint32_t>(n[0]), dev = static_cast<uint32_t>(n[1]), fn = static_cast<uint32_t>(n[2]);
      next = 3;
    }
    uint64_t reg, width, value;
    if (a.size() != next + 3 || !Number(a[next], &reg) || !Number(a[next + 1], &width) || !Number(a[next + 2], &value))
      return;
    w.Operation(fuzz::kPci)
        .U16(static_cast<uint16_t>(sim::PciBdf(bus, dev, fn)))
        .U16(static_cast<uint16_t>(reg))
        .Byte(SizeCode(width))
        .U32(static_cast<uint32_t>(value));
  }

  void Line(const Tokens& tokens) {
    size_t used = 0;
    const cli::VerbRow* row = tokens.empty() ? nullptr : cli::FindVerb(tokens, &used);
    if (row == nullptr) return;
    const std::string verb = row->name;
    const Tokens a(tokens.begin() + static_cast<std::ptrdiff_t>(used), tokens.end());
    uint64_t x = 0, y = 0;
    std::vector<uint8_t> bytes;
    auto n = [&](size_t i, uint64_t* v) { return i < a.size() && Number(a[i], v); };
    auto bs = [&](size_t i) { return i < a.size() && ByteString(a[i], &bytes); };
    if (verb == "expect") {
      Line(ExpectedCommand(a));
    } else if (verb == "expect-error") {
      Line(a);
    } else if (verb == "boot" || verb == "reboot") {
      if (verb == "reboot" || booted || knobs_before_boot) w.Operation(fuzz::kRestart);
      booted = true;
    } else if (verb == "exit-boot-services") {
      w.Operation(fuzz::kExitBootServices);
    } else if (verb == "smi") {
      Smi(a);
    } else if (verb == "call" && n(0, &x)) {
      w.Operation(fuzz::kCall).Byte(static_cast<uint8_t>(x));
    } else if ((verb == "mbox write" || verb == "setup write" || verb == "oslevel write") && n(0, &x) && bs(1)) {
      w.Run(verb == "mbox write"    ? fuzz::kMailboxBytes
            : verb == "setup write" ? fuzz::kSetupBytes
                                    : fuzz::kOsLevelBytes,
            x, bytes);
    } else if (verb == "write" && (a.size() == 2 || a.size() == 3) && n(0, &x) && bs(a.size() - 1)) {
      if (a.size() == 3 && !(n(1, &y) && y == bytes.size())) return;  // write ADDR SIZE 0xBYTES counts them
      w.Run(fuzz::kMemoryBytes, x, bytes);
    } else if ((verb == "writeb" || verb == "writew" || verb == "writel" || verb == "writeq") && n(0, &x) && n(1, &y)) {
      unsigned size = verb == "writeb" ? 1 : verb == "writew" ? 2 : verb == "writel" ? 4 : 8;
      w.Run(fuzz::kMemoryBytes, x, LittleEndian(y, size));
    } else if (verb == "cmos write" && n(0, &x) && n(1, &y) && bs(2)) {
      for (size_t i = 0; i < bytes.size(); ++i)
        w.Operation(fuzz::kCmos).Byte(static_cast<uint8_t>(x)).Byte(static_cast<uint8_t>(y + i)).Byte(bytes[i]).Byte(1);
    } else if (verb == "ec ram write" && n(0, &x) && bs(1)) {
      for (size_t i = 0; i < bytes.size(); ++i)
        w.Operation(fuzz::kEcRam).Byte(static_cast<uint8_t>(x + i)).Byte(bytes[i]);
    } else if (verb == "ec reg write" && a.size() > 1) {
      w.KnobText("ec.reg." + a[0], a[1]);
    } else if (verb == "flash write" && a.size() > 1) {
      w.KnobText("flash." + a[0], a[1]);
    } else if (verb == "msr write" && n(0, &x) && n(1, &y)) {
      w.Operation(fuzz::kMsr).U32(static_cast<uint32_t>(x)).U64(y);
    } else if (verb == "pci write") {
      PciWrite(a);
    } else if ((verb == "outb" || verb == "outw" || verb == "outl") && n(0, &x) && n(1, &y)) {
      Port(x, verb == "outb" ? 1 : verb == "outw" ? 2 : 4, y);
    } else if (verb == "set" && a.size() > 1) {
      std::string value = a[1];
      for (size_t i = 2; i < a.size(); ++i) value += " " + a[i];
      w.KnobText(a[0], value);
      if (!booted) knobs_before_boot = true;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR SCRIPT...\n", argv[0]);
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  unsigned written = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    Converter c;
    for (std::string line; std::getline(in, line);) c.Line(cli::Tokenize(line));
    if (c.w.operations() == 0) continue;
    std::filesystem::path name = std::filesystem::path(argv[i]).stem();
    std::ofstream(out / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.w.bytes().data()), static_cast<std::streamsize>(c.w.bytes().size()));
    ++written;
  }
  std::printf("%u seeds in %s\n", written, out.string().c_str());
  return 0;
}
