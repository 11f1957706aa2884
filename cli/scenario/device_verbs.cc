// Verbs that reach device state directly, as factory programming or a
// debugger would: CMOS banks, the EC RAM window and register file, flash
// contents, MSRs and PCI configuration space. Not driver accesses.
#include <fmt/format.h>

#include <algorithm>

#include "cli/scenario/session.h"
#include "cli/scenario/verbs.h"
#include "sim/value_text.h"

namespace cli {

namespace {

constexpr uint64_t kMaxReadBytes = 0x10000;

Answer CmosWrite(Session& s, Args& a) {
  uint64_t bank, index;
  std::vector<uint8_t> bytes;
  if (!a.Number(0, "BANK", 1, &bank) || !a.Number(1, "INDEX", UINT64_MAX, &index) || !a.Bytes(2, "0xBYTES", &bytes) ||
      !a.Within(index, bytes.size(), sim::kCmosBankSize, "the CMOS bank"))
    return a.error();
  std::copy(bytes.begin(), bytes.end(), s.machine().dev().cmos.bank[bank].begin() + static_cast<std::ptrdiff_t>(index));
  return Answer::Ok();
}

Answer CmosRead(Session& s, Args& a) {
  uint64_t bank, index, count;
  if (!a.Number(0, "BANK", 1, &bank) || !a.Number(1, "INDEX", UINT64_MAX, &index) ||
      !a.Number(2, "COUNT", UINT64_MAX, &count) || !a.Within(index, count, sim::kCmosBankSize, "the CMOS bank"))
    return a.error();
  const auto& b = s.machine().dev().cmos.bank[bank];
  return Answer::Data(std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(index),
                                           b.begin() + static_cast<std::ptrdiff_t>(index + count)));
}

// Byte arrays of the EC, by offset.
template <size_t N>
Answer ArrayWrite(Args& a, std::array<uint8_t, N>& array, const char* offset_name, const char* what) {
  uint64_t off;
  std::vector<uint8_t> bytes;
  if (!a.Number(0, offset_name, UINT64_MAX, &off) || !a.Bytes(1, "0xBYTES", &bytes) ||
      !a.Within(off, bytes.size(), N, what))
    return a.error();
  std::copy(bytes.begin(), bytes.end(), array.begin() + static_cast<std::ptrdiff_t>(off));
  return Answer::Ok();
}

template <size_t N>
Answer ArrayRead(Args& a, const std::array<uint8_t, N>& array, const char* offset_name, const char* what) {
  uint64_t off, count;
  if (!a.Number(0, offset_name, UINT64_MAX, &off) || !a.Number(1, "COUNT", UINT64_MAX, &count) ||
      !a.Within(off, count, N, what))
    return a.error();
  return Answer::Data(std::vector<uint8_t>(array.begin() + static_cast<std::ptrdiff_t>(off),
                                           array.begin() + static_cast<std::ptrdiff_t>(off + count)));
}

Answer EcRamWrite(Session& s, Args& a) { return ArrayWrite(a, s.machine().dev().ec.ram, "OFF", "the EC RAM window"); }
Answer EcRamRead(Session& s, Args& a) { return ArrayRead(a, s.machine().dev().ec.ram, "OFF", "the EC RAM window"); }
Answer EcRegWrite(Session& s, Args& a) {
  return ArrayWrite(a, s.machine().dev().ec.regs, "ADDR", "the EC register file");
}
Answer EcRegRead(Session& s, Args& a) {
  return ArrayRead(a, s.machine().dev().ec.regs, "ADDR", "the EC register file");
}

bool FlashRange(Args& a, uint64_t address, uint64_t count) {
  if (address < sim::kFlashBase)
    return a.Fail(
        fmt::format("address {} is below the flash ({})", sim::HexNumber(address), sim::HexNumber(sim::kFlashBase)));
  return a.Within(address - sim::kFlashBase, count, sim::kFlashSize, "the flash");
}

Answer FlashWrite(Session& s, Args& a) {
  uint64_t address;
  std::vector<uint8_t> bytes;
  if (!a.Number(0, "ADDR", UINT64_MAX, &address) || !a.Bytes(1, "0xBYTES", &bytes) ||
      !FlashRange(a, address, bytes.size()))
    return a.error();
  s.machine().dev().flash.Program(address, bytes);
  return Answer::Ok();
}

Answer FlashRead(Session& s, Args& a) {
  uint64_t address, count;
  if (!a.Number(0, "ADDR", UINT64_MAX, &address) || !a.Number(1, "COUNT", kMaxReadBytes, &count) ||
      !FlashRange(a, address, count))
    return a.error();
  std::vector<uint8_t> out(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = s.machine().dev().flash.ReadByte(address + i);
  return Answer::Data(std::move(out));
}

Answer MsrWrite(Session& s, Args& a) {
  uint64_t index, value;
  if (!a.Number(0, "IDX", 0xFFFFFFFF, &index) || !a.Number(1, "VAL", UINT64_MAX, &value)) return a.error();
  s.machine().dev().msrs[static_cast<uint32_t>(index)] = value;
  return Answer::Ok();
}

Answer MsrRead(Session& s, Args& a) {
  uint64_t index;
  if (!a.Number(0, "IDX", 0xFFFFFFFF, &index)) return a.error();
  const auto& msrs = s.machine().dev().msrs;
  auto it = msrs.find(static_cast<uint32_t>(index));
  return Answer::Hex(it == msrs.end() ? 0 : it->second);
}

// The function as B:D.F (one token, hex) or as BUS DEV FN (three numbers),
// then REG; *next is the index of the token after REG.
bool PciTarget(Args& a, uint32_t* bdf, uint16_t* reg, size_t* next) {
  uint32_t b, d, f;
  size_t at = 1;
  if (a.size() > 0 && a[0].find(':') != std::string::npos) {
    if (!sim::ParsePciAddress(a[0], &b, &d, &f))
      return a.Fail(fmt::format("bad PCI address '{}' (B:D.F in hex, e.g. 00:1f.2)", a[0]));
    if (d > 31 || f > 7) return a.Fail(fmt::format("PCI address {} out of range (device 0..1f, function 0..7)", a[0]));
  } else {
    uint64_t bus, dev, fn;
    if (!a.Number(0, "BUS", 255, &bus) || !a.Number(1, "DEV", 31, &dev) || !a.Number(2, "FN", 7, &fn)) return false;
    b = static_cast<uint32_t>(bus), d = static_cast<uint32_t>(dev), f = static_cast<uint32_t>(fn);
    at = 3;
  }
  uint64_t r;
  if (!a.Number(at, "REG", sim::kPciConfigSize - 1, &r)) return false;
  *bdf = sim::PciBdf(b, d, f);
  *reg = static_cast<uint16_t>(r);
  *next = at + 1;
  return true;
}

// WIDTH at token i, or def when there is no token i.
bool PciWidth(Args& a, size_t i, uint16_t reg, unsigned def, unsigned* width) {
  uint64_t w = def;
  if (i < a.size() && !a.Number(i, "WIDTH", 4, &w)) return false;
  if (w != 1 && w != 2 && w != 4) return a.Fail(fmt::format("WIDTH {} is not 1, 2 or 4", a[i]));
  if (reg + w > sim::kPciConfigSize)
    return a.Fail(fmt::format("{} bytes at register {} run past the configuration space", w, sim::HexNumber(reg)));
  *width = static_cast<unsigned>(w);
  return true;
}

bool PciArgCount(Args& a, size_t least, size_t most, const char* verb) {
  if (a.size() >= least && a.size() <= most) return true;
  return a.Fail(
      fmt::format("'{}' takes {} ({} or {} arguments), got {}", verb,
                  most == least ? "B:D.F|BUS DEV FN, REG, WIDTH and VAL" : "B:D.F|BUS DEV FN, REG and [WIDTH]", least,
                  most, a.size()));
}

Answer PciWrite(Session& s, Args& a) {
  uint32_t bdf;
  uint16_t reg;
  size_t next;
  unsigned width;
  uint64_t value;
  if (!PciTarget(a, &bdf, &reg, &next) || !PciArgCount(a, next + 2, next + 2, "pci write") ||
      !PciWidth(a, next, reg, 0, &width) || !a.Number(next + 1, "VAL", (1ULL << (8 * width)) - 1, &value))
    return a.error();
  s.machine().dev().pci.Write(bdf, reg, value, width, sim::Origin::External);
  return Answer::Ok();
}

Answer PciRead(Session& s, Args& a) {
  uint32_t bdf;
  uint16_t reg;
  size_t next;
  unsigned width;
  if (!PciTarget(a, &bdf, &reg, &next) || !PciArgCount(a, next, next + 1, "pci read") ||
      !PciWidth(a, next, reg, 4, &width))
    return a.error();
  return Answer::Hex(s.machine().dev().pci.Read(bdf, reg, width));
}

const VerbRow kRows[] = {
    {"cmos write", "BANK INDEX 0xBYTES", "set CMOS bytes of bank 0 or 1 from INDEX (no checksum is refreshed)",
     CmosWrite},
    {"cmos read", "BANK INDEX COUNT", "read CMOS bytes  -> OK 0xBYTES", CmosRead},
    {"ec ram write", "OFF 0xBYTES", "set bytes of the EC RAM window ECRAM[OFF..] (0xFF700100 + OFF)", EcRamWrite},
    {"ec ram read", "OFF COUNT", "read the EC RAM window  -> OK 0xBYTES", EcRamRead},
    {"ec reg write", "ADDR 0xBYTES", "set EC registers (those commands 0x90/0x91 reach) from ADDR", EcRegWrite},
    {"ec reg read", "ADDR COUNT", "read EC registers  -> OK 0xBYTES", EcRegRead},
    {"flash write", "ADDR 0xBYTES", "set flash contents, as factory programming would (no NOR rule, no service)",
     FlashWrite},
    {"flash read", "ADDR COUNT", "read flash contents  -> OK 0xBYTES", FlashRead},
    {"msr write", "IDX VAL", "set a model-specific register", MsrWrite},
    {"msr read", "IDX", "read a model-specific register  -> OK 0xVALUE", MsrRead},
    {"pci write", "{B:D.F|BUS DEV FN} REG WIDTH VAL",
     "write PCI configuration space (WIDTH 1, 2 or 4 bytes); the function as 00:1f.2 (hex) or as 0 31 2", PciWrite},
    {"pci read", "{B:D.F|BUS DEV FN} REG [WIDTH]",
     "read PCI configuration space, WIDTH 1, 2 or 4 (default 4)  -> OK 0xVALUE (all ones when absent)", PciRead},
};

}  // namespace

const VerbTable kDeviceVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
