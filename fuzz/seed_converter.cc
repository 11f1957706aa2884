// Turns scenario scripts into fuzz programs (fuzz/program.h), one seed per
// script, so the fuzz targets start from everything the scenarios reach.
// Commands that change the machine or run the driver become operations
// ('expect' and 'expect-error' are reduced to the command they run); reads,
// logs and other queries are left out. A 'boot' after the first, and the
// first one when knobs were set before it, becomes a restart.
//
//   platsmm_seed_converter OUTPUT_DIR SCRIPT...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/program.h"
#include "sim/devices/pci_regs.h"
#include "sim/value_text.h"

namespace {

using fuzz::ProgramWriter;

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

struct Converter {
  ProgramWriter w;
  bool booted = false, knobs_before_boot = false;

  void Line(std::vector<std::string> t) {
    while (!t.empty() && (t[0] == "expect" || t[0] == "expect-error")) {
      t.erase(t.begin());
      for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == "==") t.resize(i);
    }
    if (t.empty()) return;
    const std::string& verb = t[0];
    uint64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    std::vector<uint8_t> bytes;
    auto n = [&](size_t i, uint64_t* v) { return i < t.size() && Number(t[i], v); };
    auto bs = [&](size_t i) { return i < t.size() && ByteString(t[i], &bytes); };
    if (verb == "boot" || verb == "reboot") {
      if (verb == "reboot" || booted || knobs_before_boot) w.Operation(fuzz::kRestart);
      booted = true;
    } else if (verb == "exit-boot-services") {
      w.Operation(fuzz::kExitBootServices);
    } else if (verb == "smi" && n(1, &a)) {
      w.Operation(fuzz::kSmi).Byte(static_cast<uint8_t>(a));
    } else if (verb == "call" && n(1, &a)) {
      w.Operation(fuzz::kCall).Byte(static_cast<uint8_t>(a));
    } else if ((verb == "mbox" || verb == "setup" || verb == "oslevel") && t.size() > 1 && t[1] == "write" &&
               n(2, &a) && bs(3)) {
      w.Run(verb == "mbox" ? fuzz::kMailboxBytes : verb == "setup" ? fuzz::kSetupBytes : fuzz::kOsLevelBytes, a, bytes);
    } else if (verb == "write" && n(1, &a) && bs(2)) {
      w.Run(fuzz::kMemoryBytes, a, bytes);
    } else if ((verb == "writeb" || verb == "writew" || verb == "writel" || verb == "writeq") && n(1, &a) && n(2, &b)) {
      unsigned size = verb == "writeb" ? 1 : verb == "writew" ? 2 : verb == "writel" ? 4 : 8;
      w.Run(fuzz::kMemoryBytes, a, LittleEndian(b, size));
    } else if (verb == "cmos" && t.size() > 1 && t[1] == "write" && n(2, &a) && n(3, &b) && bs(4)) {
      for (size_t i = 0; i < bytes.size(); ++i)
        w.Operation(fuzz::kCmos).Byte(static_cast<uint8_t>(a)).Byte(static_cast<uint8_t>(b + i)).Byte(bytes[i]).Byte(1);
    } else if (verb == "ec" && t.size() > 2 && t[1] == "ram" && t[2] == "write" && n(3, &a) && bs(4)) {
      for (size_t i = 0; i < bytes.size(); ++i)
        w.Operation(fuzz::kEcRam).Byte(static_cast<uint8_t>(a + i)).Byte(bytes[i]);
    } else if (verb == "ec" && t.size() > 4 && t[1] == "reg" && t[2] == "write") {
      w.KnobText("ec.reg." + t[3], t[4]);
    } else if (verb == "flash" && t.size() > 3 && t[1] == "write") {
      w.KnobText("flash." + t[2], t[3]);
    } else if (verb == "msr" && t.size() > 1 && t[1] == "write" && n(2, &a) && n(3, &b)) {
      w.Operation(fuzz::kMsr).U32(static_cast<uint32_t>(a)).U64(b);
    } else if (verb == "pci" && t.size() > 1 && t[1] == "write" && n(2, &a) && n(3, &b) && n(4, &c) && n(5, &d) &&
               n(6, &e) && n(7, &f)) {
      w.Operation(fuzz::kPci)
          .U16(static_cast<uint16_t>(
              sim::PciBdf(static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c))))
          .U16(static_cast<uint16_t>(d))
          .Byte(SizeCode(e))
          .U32(static_cast<uint32_t>(f));
    } else if ((verb == "outb" || verb == "outw" || verb == "outl") && n(1, &a) && n(2, &b)) {
      w.Operation(fuzz::kPort)
          .U16(static_cast<uint16_t>(a))
          .Byte(SizeCode(verb == "outb"   ? 1
                         : verb == "outw" ? 2
                                          : 4));
      w.U32(static_cast<uint32_t>(b));
    } else if (verb == "set" && t.size() > 2) {
      std::string value = t[2];
      for (size_t i = 3; i < t.size(); ++i) value += " " + t[i];
      w.KnobText(t[1], value);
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
    std::string line;
    while (std::getline(in, line)) {
      if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::vector<std::string> t;
      for (std::string word; words >> word;) t.push_back(word);
      c.Line(std::move(t));
    }
    if (c.w.operations() == 0) continue;
    std::filesystem::path name = std::filesystem::path(argv[i]).stem();
    std::ofstream(out / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.w.bytes().data()), static_cast<std::streamsize>(c.w.bytes().size()));
    ++written;
  }
  std::printf("%u seeds in %s\n", written, out.string().c_str());
  return 0;
}
