// Verbs for ports, physical memory and the three shared blocks, as a
// caller on the CPU would reach them. These accesses are not the driver's:
// they are neither costed, counted nor traced.
#include <fmt/format.h>

#include <algorithm>

#include "cli/scenario/hexdump.h"
#include "cli/scenario/session.h"
#include "cli/scenario/verbs.h"
#include "sim/value_text.h"

namespace cli {

namespace {

constexpr uint64_t kMaxReadBytes = 0x10000;

uint64_t MaxOf(unsigned size) { return size >= 8 ? UINT64_MAX : (1ULL << (8 * size)) - 1; }

template <unsigned Size>
Answer Out(Session& s, Args& a) {
  uint64_t port, value;
  if (!a.Number(0, "PORT", 0xFFFF, &port) || !a.Number(1, "VAL", MaxOf(Size), &value)) return a.error();
  s.machine().ExternalIoWrite(static_cast<uint16_t>(port), static_cast<uint32_t>(value), Size);
  return Answer::Ok();
}

template <unsigned Size>
Answer In(Session& s, Args& a) {
  uint64_t port;
  if (!a.Number(0, "PORT", 0xFFFF, &port)) return a.error();
  return Answer::Hex(s.machine().ExternalIoRead(static_cast<uint16_t>(port), Size));
}

// Checks that [address, address + size) is mapped, and writable for writes;
// a sized access must stay in one region so that it is not split.
bool CheckMemory(Session& s, Args& a, uint64_t address, uint64_t size, bool write, bool one_region) {
  if (size == 0) return a.Fail("count 0: nothing to access");
  if (address > UINT64_MAX - (size - 1))
    return a.Fail(fmt::format("{} bytes at {} wrap around", size, sim::HexNumber(address)));
  const auto& regions = s.machine().memory().regions();
  uint64_t a0 = address;
  uint64_t last = address + (size - 1);
  while (true) {
    const sim::AddressSpace::Region* hit = nullptr;
    for (const auto& r : regions)
      if (a0 >= r.base && a0 - r.base < r.size) hit = &r;
    if (hit == nullptr) return a.Fail(fmt::format("address {} is not mapped", sim::HexNumber(a0)));
    if (write && hit->ops != nullptr && hit->ops->write == nullptr)
      return a.Fail(fmt::format("address {} is in read-only {}{}", sim::HexNumber(a0), hit->name,
                                hit->name == "flash" ? " (use 'flash write')" : ""));
    uint64_t region_last = hit->base + (hit->size - 1);
    if (region_last >= last) return true;
    if (one_region)
      return a.Fail(fmt::format("{} bytes at {} cross the end of {}", size, sim::HexNumber(address), hit->name));
    a0 = region_last + 1;
  }
}

template <unsigned Size>
Answer MemWrite(Session& s, Args& a) {
  uint64_t address, value;
  if (!a.Number(0, "ADDR", UINT64_MAX, &address) || !a.Number(1, "VAL", MaxOf(Size), &value)) return a.error();
  if (!CheckMemory(s, a, address, Size, true, true)) return a.error();
  s.machine().ExternalMemWrite(address, value, Size);
  return Answer::Ok();
}

template <unsigned Size>
Answer MemRead(Session& s, Args& a) {
  uint64_t address;
  if (!a.Number(0, "ADDR", UINT64_MAX, &address)) return a.error();
  if (!CheckMemory(s, a, address, Size, false, true)) return a.error();
  return Answer::Hex(s.machine().ExternalMemRead(address, Size));
}

// ADDR 0xBYTES, or qtest's ADDR SIZE 0xBYTES with SIZE the number of bytes.
Answer Write(Session& s, Args& a) {
  uint64_t address, size;
  std::vector<uint8_t> bytes;
  if (a.size() != 2 && a.size() != 3)
    return Answer::Err(
        fmt::format("'write' takes ADDR [SIZE] 0xBYTES, got {} argument{}", a.size(), a.size() == 1 ? "" : "s"));
  size_t at = a.size() - 1;
  if (!a.Number(0, "ADDR", UINT64_MAX, &address) || !a.Bytes(at, "0xBYTES", &bytes)) return a.error();
  if (at == 2) {
    if (!a.Number(1, "SIZE", kMaxReadBytes, &size)) return a.error();
    if (size != bytes.size()) return Answer::Err(fmt::format("SIZE {} but {} bytes given", a[1], bytes.size()));
  }
  if (!CheckMemory(s, a, address, bytes.size(), true, false)) return a.error();
  s.machine().WriteBytes(address, bytes);
  return Answer::Ok();
}

// ADDR COUNT, answered as bytes; with --dump printed as a hexdump instead.
Answer Read(Session& s, Args& a) {
  uint64_t address, count;
  bool dump = a.size() == 3 && a[2] == "--dump";
  if (a.size() == 3 && !dump) return Answer::Err(fmt::format("'read' takes ADDR COUNT [--dump], not '{}'", a[2]));
  if (a.size() != 2 && !dump)
    return Answer::Err(fmt::format("'read' takes ADDR COUNT [--dump], got {} arguments", a.size()));
  if (!a.Number(0, "ADDR", UINT64_MAX, &address) || !a.Number(1, "COUNT", kMaxReadBytes, &count)) return a.error();
  if (!CheckMemory(s, a, address, count, false, false)) return a.error();
  std::vector<uint8_t> bytes = s.machine().ReadBytes(address, count);
  if (!dump) return Answer::Data(std::move(bytes));
  std::vector<bool> hidden = s.secrets() != nullptr ? s.secrets()->Hidden(address, bytes) : std::vector<bool>();
  s.PrintText(HexDump(address, bytes, address + count - 1 > 0xFFFFFFFF ? 16 : 8, hidden));
  return Answer::Ok();
}

// The shared blocks: base and size from the machine.
struct Block {
  const char* name;
  uint64_t (*base)(const sim::MachineConfig& c);
  uint64_t (*size)(const sim::MachineConfig& c);
};

constexpr Block kMailbox = {"the mailbox area", [](const sim::MachineConfig& c) { return c.mailbox_base; },
                            [](const sim::MachineConfig& c) { return c.mailbox_size; }};
constexpr Block kSetup = {"SetupData", [](const sim::MachineConfig& c) { return c.setup_base; },
                          [](const sim::MachineConfig& c) { return c.setup_size; }};
constexpr Block kOsLevel = {"the OS level area", [](const sim::MachineConfig& c) { return c.oslevel_base; },
                            [](const sim::MachineConfig& c) { return c.oslevel_size; }};

template <const Block& B>
Answer BlockWrite(Session& s, Args& a) {
  uint64_t off;
  std::vector<uint8_t> bytes;
  const sim::MachineConfig& c = s.machine().config();
  if (!a.Number(0, "OFF", UINT64_MAX, &off) || !a.Bytes(1, "0xBYTES", &bytes) ||
      !a.Within(off, bytes.size(), B.size(c), B.name))
    return a.error();
  s.machine().WriteBytes(B.base(c) + off, bytes);
  return Answer::Ok();
}

template <const Block& B>
Answer BlockRead(Session& s, Args& a) {
  uint64_t off, count;
  const sim::MachineConfig& c = s.machine().config();
  if (!a.Number(0, "OFF", UINT64_MAX, &off) || !a.Number(1, "COUNT", kMaxReadBytes, &count) ||
      !a.Within(off, count, B.size(c), B.name))
    return a.error();
  return Answer::Data(s.machine().ReadBytes(B.base(c) + off, count));
}

const VerbRow kRows[] = {
    {"outb", "PORT VAL", "write a byte to an I/O port (0xBE to port 0xB2 raises the software SMI)", Out<1>},
    {"outw", "PORT VAL", "write a word to an I/O port", Out<2>},
    {"outl", "PORT VAL", "write a doubleword to an I/O port", Out<4>},
    {"inb", "PORT", "read a byte from an I/O port  -> OK 0xVALUE", In<1>},
    {"inw", "PORT", "read a word from an I/O port  -> OK 0xVALUE", In<2>},
    {"inl", "PORT", "read a doubleword from an I/O port  -> OK 0xVALUE", In<4>},
    {"writeb", "ADDR VAL", "write a byte of physical memory", MemWrite<1>},
    {"writew", "ADDR VAL", "write a word of physical memory", MemWrite<2>},
    {"writel", "ADDR VAL", "write a doubleword of physical memory", MemWrite<4>},
    {"writeq", "ADDR VAL", "write a quadword of physical memory", MemWrite<8>},
    {"readb", "ADDR", "read a byte of physical memory  -> OK 0xVALUE", MemRead<1>},
    {"readw", "ADDR", "read a word of physical memory  -> OK 0xVALUE", MemRead<2>},
    {"readl", "ADDR", "read a doubleword of physical memory  -> OK 0xVALUE", MemRead<4>},
    {"readq", "ADDR", "read a quadword of physical memory  -> OK 0xVALUE", MemRead<8>},
    {"write", "ADDR [SIZE] 0xBYTES",
     "write bytes of physical memory (RAM at 0x10000000..0x10ffffff is free for scripts); SIZE, when given, counts "
     "them",
     Write},
    {"read", "ADDR COUNT [--dump]", "read COUNT bytes of physical memory  -> OK 0xBYTES; with --dump as a hexdump",
     Read},
    {"mbox write", "OFF 0xBYTES", "write MailboxArea bytes M[OFF..]", BlockWrite<kMailbox>},
    {"mbox read", "OFF COUNT", "read MailboxArea bytes M[OFF..]  -> OK 0xBYTES", BlockRead<kMailbox>},
    {"setup write", "OFF 0xBYTES", "write SetupData bytes", BlockWrite<kSetup>},
    {"setup read", "OFF COUNT", "read SetupData bytes  -> OK 0xBYTES", BlockRead<kSetup>},
    {"oslevel write", "OFF 0xBYTES", "write OsLevelArea bytes", BlockWrite<kOsLevel>},
    {"oslevel read", "OFF COUNT", "read OsLevelArea bytes  -> OK 0xBYTES", BlockRead<kOsLevel>},
};

}  // namespace

const VerbTable kMemoryVerbs = {kRows, sizeof kRows / sizeof kRows[0]};

}  // namespace cli
