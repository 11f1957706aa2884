#include "fuzz/program.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_machine.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/acpi_pm.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/msr_regs.h"
#include "sim/devices/pci_regs.h"
#include "sim/firmware_memory.h"
#include "sim/machine_layout.h"

namespace fuzz {

namespace {

// Reads an input front to back; past its end every read gives 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16() | static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }
  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = Byte();
    return out;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// --- The machine as part of the input ---

enum class Value : uint8_t { Ns, Switch, Byte, ByteOrNone, Count, CountOrNever, CountOrOff, Fault, Word, Text, Choice };

struct KnobRow {
  const char* key;  // {} takes the parameter byte as 0xNN
  Value value;
  const char* choices;  // Value::Choice: '|'-separated
};

// EC delays and faults, the pointing device absent or refusing, SMBus that
// never finishes, flash faults, the PM timer stuck, firmware services and
// devices gone.
constexpr KnobRow kKnobRows[] = {
    {"ec.ibf-delay-ns", Value::Ns, nullptr},
    {"ec.obf-delay-ns", Value::Ns, nullptr},
    {"ec.stuck-ibf", Value::Switch, nullptr},
    {"ec.obf-never", Value::Switch, nullptr},
    {"ec.stale-byte", Value::ByteOrNone, nullptr},
    {"ec.smbus-polls", Value::CountOrNever, nullptr},
    {"ec.smbus-status", Value::Byte, nullptr},
    {"ec.cmd.{}.answer", Value::ByteOrNone, nullptr},
    {"ec.cmd.{}.data", Value::Choice, "0|1|2"},
    {"ec.features", Value::Byte, nullptr},
    {"ps2.present", Value::Switch, nullptr},
    {"ps2.ack-from-attempt", Value::Count, nullptr},
    {"ps2.resend-on-command", Value::Count, nullptr},
    {"kbc.stuck-ibf", Value::Switch, nullptr},
    {"kbc.obf-never", Value::Switch, nullptr},
    {"flash.fail-erase", Value::Fault, nullptr},
    {"flash.fail-write", Value::Fault, nullptr},
    {"flash.erase-ignored", Value::Fault, nullptr},
    {"flash.power-cut", Value::CountOrOff, nullptr},
    {"flash.password", Value::Text, nullptr},
    {"pm.timer-stuck", Value::CountOrOff, nullptr},
    {"sysctl.toggle-stuck", Value::Switch, nullptr},
    {"service.flash", Value::Choice, "present|absent|failing"},
    {"service.variable", Value::Choice, "present|absent|failing"},
    {"smm-pool.allocate", Value::Choice, "works|fails|null"},
    {"graphics.discrete", Value::Choice, "amd|nvidia|absent|0x1234"},
    {"network.controller", Value::Choice, "atheros|absent|0x8086"},
    {"pm1-enable", Value::Word, nullptr},
};
constexpr unsigned kKnobRowCount = sizeof kKnobRows / sizeof kKnobRows[0];

std::string Choice(const char* choices, uint8_t v) {
  std::vector<std::string> all;
  std::string cur;
  for (const char* p = choices;; ++p) {
    if (*p == '|' || *p == 0) {
      all.push_back(cur);
      cur.clear();
      if (*p == 0) break;
    } else {
      cur.push_back(*p);
    }
  }
  return all[v % all.size()];
}

std::string KnobValue(const KnobRow& row, uint8_t v, uint8_t p) {
  switch (row.value) {
    case Value::Ns: return fmt::format("{}", uint64_t{v} * 10'000);
    case Value::Switch: return v & 1 ? "on" : "off";
    case Value::Byte: return fmt::format("0x{:02x}", v);
    case Value::ByteOrNone: return p & 0x80 ? "none" : fmt::format("0x{:02x}", v);
    case Value::Count: return fmt::format("{}", v);
    case Value::CountOrNever: return v == 0xFF ? "never" : fmt::format("{}", v);
    case Value::CountOrOff: return v == 0 ? "off" : fmt::format("{}", v | (p & 0x80 ? uint32_t{p} << 8 : 0));
    case Value::Fault: return v == 0 ? "off" : v == 0xFF ? "on" : fmt::format("{}", v);
    case Value::Word: return fmt::format("0x{:04x}", v | p << 8);
    case Value::Text: return v == 0 ? "none" : std::string(1 + v % 8, static_cast<char>('A' + p % 26));
    case Value::Choice: return Choice(row.choices, v);
  }
  return {};
}

// Addresses the driver is handed: SetupData's table fields, the BARs and
// the ACPI PM block's I/O base.
enum class Held : uint8_t { Setup, Pci, PciIoBase };
struct PointField {
  Held held;
  uint32_t bdf;
  uint16_t offset;  // SetupData offset or PCI register
};
constexpr PointField kPointFields[] = {
    {Held::Setup, 0, proto::kSetupAcpiRsdp},
    {Held::Setup, 0, proto::kSetupDsdtImage},
    {Held::Setup, 0, proto::kSetupDsdtImageLength},
    {Held::Setup, 0, proto::kSetupSmbiosEntry},
    {Held::Setup, 0, proto::kSetupSmbiosTable},
    {Held::Setup, 0, proto::kSetupKeyTable},
    {Held::Pci, sim::kEhciBdf, sim::kPciBar0},
    {Held::Pci, sim::kXhciBdf, sim::kPciBar0},
    {Held::Pci, sim::kXhciBdf, sim::kPciBar0 + 4},  // the xHCI BAR's high half: past 4 GB
    {Held::Pci, sim::kNetworkBdf, sim::kPciBar0},
    {Held::Pci, sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister},
    {Held::PciIoBase, sim::kLpcBridgeBdf, sim::kLpcAcpiBase},
};
constexpr unsigned kPointFieldCount = sizeof kPointFields / sizeof kPointFields[0];

// Where they are aimed, before the signed delta: page 0, either edge of
// SMRAM and of the legacy segment, the 4 GB edge, the firmware's memory,
// the structure area and the mailbox.
constexpr uint64_t kTargets[] = {0,
                                 sim::kSmramBase,
                                 sim::kSmramBase + sim::kSmramSize,
                                 sim::kDefaultSmmPartBase,
                                 sim::kLegacySmramFirst,
                                 sim::kLegacySmramLast + 1,
                                 0x100000000ULL,
                                 kStructureBase,
                                 sim::kMailboxBase,
                                 1};
constexpr unsigned kTargetCount = sizeof kTargets / sizeof kTargets[0];

// Where an I/O base is aimed, before the signed delta: nowhere, away from
// the ports firmware reads at fixed places (the PM timer's 0x1808), over
// the keyboard controller, its power-on place (the delta moves the timer
// port to other registers of the block or out of it) and the top.
constexpr uint16_t kIoTargets[] = {0, 0x400, 0x60, sim::kPowerOnAcpiBase, 0xFF80};
constexpr unsigned kIoTargetCount = sizeof kIoTargets / sizeof kIoTargets[0];

void Point(FuzzMachine& f, uint8_t field, uint8_t target, uint8_t delta) {
  const PointField& p = kPointFields[field % kPointFieldCount];
  if (p.held == Held::PciIoBase) {
    f.WritePci(p.bdf, p.offset, static_cast<uint16_t>(kIoTargets[target % kIoTargetCount] + static_cast<int8_t>(delta)),
               2);
    return;
  }
  uint32_t v = static_cast<uint32_t>(kTargets[target % kTargetCount] + static_cast<int8_t>(delta));
  if (p.held == Held::Pci) {
    f.WritePci(p.bdf, p.offset, v, 4);
  } else {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    f.WriteSetup(p.offset, b, 4);
  }
}

// --- Operations ---

// One decoded operation, applied to every machine alike.
struct Operation {
  Op op{};
  uint64_t a = 0, b = 0, c = 0, d = 0;
  std::vector<uint8_t> bytes;
  std::string text;
};

Operation Decode(InputReader& in) {
  Operation o;
  o.op = static_cast<Op>(in.Byte() % kOpCount);
  switch (o.op) {
    case kMailboxBytes:
    case kSetupBytes: o.a = in.U16(), o.bytes = in.Bytes(in.Byte()); break;
    case kOsLevelBytes: o.a = in.Byte(), o.bytes = in.Bytes(in.Byte()); break;
    case kMemoryBytes: o.a = in.U32(), o.bytes = in.Bytes(in.Byte()); break;
    case kCall:
    case kSmi:
    case kTag: o.a = in.Byte(); break;
    case kRequest: o.a = in.Byte(), o.bytes = in.Bytes(32), o.b = in.Byte(); break;
    case kCmos: o.a = in.Byte(), o.b = in.Byte(), o.c = in.Byte(), o.d = in.Byte(); break;
    case kEcRam: o.a = in.Byte(), o.b = in.Byte(); break;
    case kPort: o.a = in.U16(), o.b = in.Byte(), o.c = in.U32(); break;
    case kPci: o.a = in.U16(), o.b = in.U16(), o.c = in.Byte(), o.d = in.U32(); break;
    case kMsr: o.a = in.U32(), o.b = in.U64(); break;
    case kKnob:
    case kPoint: o.a = in.Byte(), o.b = in.Byte(), o.c = in.Byte(); break;
    case kKnobText: {
      std::vector<uint8_t> t = in.Bytes(in.Byte());
      o.text.assign(t.begin(), t.end());
      break;
    }
    case kGate: {
      o.a = in.Byte(), o.b = in.Byte();
      unsigned units = in.Byte() % 64;
      o.bytes = in.Bytes(2 * units);
      break;
    }
    case kSetupVariable: o.a = in.U16(); break;
    case kRestart:
    case kExitBootServices:
    case kOpCount: break;
  }
  return o;
}

unsigned Width(uint64_t size) { return size % 3 == 0 ? 1 : size % 3 == 1 ? 2 : 4; }

void Apply(FuzzMachine& f, const Operation& o) {
  auto u32 = [](uint32_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 24)};
  };
  auto mbox = [&](uint32_t off, const std::vector<uint8_t>& b) { f.WriteMailbox(off, b.data(), b.size()); };
  switch (o.op) {
    case kMailboxBytes: f.WriteMailbox(static_cast<uint32_t>(o.a), o.bytes.data(), o.bytes.size()); break;
    case kSetupBytes: f.WriteSetup(static_cast<uint32_t>(o.a), o.bytes.data(), o.bytes.size()); break;
    case kOsLevelBytes: f.WriteOsLevel(static_cast<uint32_t>(o.a), o.bytes.data(), o.bytes.size()); break;
    case kMemoryBytes: f.WriteMemory(o.a, o.bytes.data(), o.bytes.size()); break;
    case kCall: f.Call(static_cast<uint8_t>(o.a)); break;
    case kRequest:
      mbox(proto::kCommand, {static_cast<uint8_t>(o.a)});
      mbox(proto::kData, o.bytes);
      f.Call(proto::kCallCommand);
      if (o.b & 1) f.Call(proto::kCallCompletion);
      break;
    case kSmi: f.Smi(static_cast<uint8_t>(o.a)); break;
    case kCmos:
      f.WriteCmos(static_cast<int>(o.a), static_cast<uint8_t>(o.b), static_cast<uint8_t>(o.c), o.d & 1);
      break;
    case kEcRam: f.m().dev().ec.ram[o.a & 0xFF] = static_cast<uint8_t>(o.b); break;
    case kPort: f.WritePort(static_cast<uint16_t>(o.a), static_cast<uint32_t>(o.c), Width(o.b)); break;
    case kPci: {
      unsigned w = Width(o.c);
      f.WritePci(static_cast<uint32_t>(o.a), static_cast<uint16_t>(o.b & 0xFFF & ~(w - 1)), static_cast<uint32_t>(o.d),
                 w);
      break;
    }
    case kMsr: f.SetKnob(fmt::format("msr.0x{:x}", o.a), fmt::format("0x{:x}", o.b)); break;
    case kKnob: {
      const KnobRow& row = kKnobRows[o.a % kKnobRowCount];
      std::string key = row.key;
      if (size_t at = key.find("{}"); at != std::string::npos) key.replace(at, 2, fmt::format("0x{:02x}", o.c));
      f.SetKnob(key, KnobValue(row, static_cast<uint8_t>(o.b), static_cast<uint8_t>(o.c)));
      break;
    }
    case kKnobText: {
      size_t space = o.text.find(' ');
      if (space != std::string::npos) f.SetKnob(o.text.substr(0, space), o.text.substr(space + 1));
      break;
    }
    case kPoint: Point(f, static_cast<uint8_t>(o.a), static_cast<uint8_t>(o.b), static_cast<uint8_t>(o.c)); break;
    case kGate: {
      static constexpr uint32_t kRequests[] = {proto::kGateQuery, proto::kGateLock, proto::kGateCheck,
                                               proto::kGateRenew};
      uint32_t request = o.a < 4 ? kRequests[o.a] : static_cast<uint32_t>(o.a);
      mbox(proto::kGateStatus, u32(request));
      mbox(proto::kGateTextLength, {static_cast<uint8_t>(o.b)});
      mbox(proto::kGateText, o.bytes);
      mbox(proto::kGateText + static_cast<uint32_t>(o.bytes.size()), {0, 0});
      mbox(proto::kServiceCommand, {proto::kSvcPasswordGate});
      f.Call(proto::kCallService);
      break;
    }
    case kTag:
      if (o.a & 1) mbox(proto::kGateStatus, u32(proto::kGateGranted));
      mbox(proto::kCallerTag, u32(proto::kRestrictedTag));
      break;
    case kSetupVariable: f.ResizeSetupVariable(o.a % 2048); break;
    case kRestart: f.Restart(); break;
    case kExitBootServices: f.m().ExitBootServices(); break;
    case kOpCount: break;
  }
}

// One line of the operation trace (PLATSMM_FUZZ_TRACE): its name, its
// numbers and its bytes.
std::string Describe(const Operation& o) {
  static constexpr const char* kNames[] = {"mailbox-bytes", "setup-bytes",    "oslevel-bytes", "memory-bytes",
                                           "call",          "request",        "smi",           "cmos",
                                           "ec-ram",        "port",           "pci",           "msr",
                                           "knob",          "knob-text",      "point",         "gate",
                                           "tag",           "setup-variable", "restart",       "exit-boot-services"};
  static_assert(sizeof kNames / sizeof kNames[0] == kOpCount);
  std::string out = fmt::format("{} 0x{:x} 0x{:x} 0x{:x} 0x{:x}", kNames[o.op], o.a, o.b, o.c, o.d);
  if (!o.bytes.empty()) {
    out += " 0x";
    for (uint8_t b : o.bytes) out += fmt::format("{:02x}", b);
  }
  if (!o.text.empty()) out += " \"" + o.text + "\"";
  return out;
}

}  // namespace

void CompareRecords(const std::vector<FuzzMachine*>& machines, unsigned operation) {
  for (size_t i = 1; i < machines.size(); ++i) {
    const std::vector<uint64_t>& a = machines[0]->record();
    const std::vector<uint64_t>& b = machines[i]->record();
    if (a == b) continue;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    auto value = [&](const std::vector<uint64_t>& r) { return at < r.size() ? fmt::format("0x{:x}", r[at]) : "none"; };
    machines[0]->Report(fmt::format("operation {}: the engines differ in the {} of run {}: {} and {}", operation,
                                    at % 2 == 0 ? "answer" : "accesses", at / 2, value(a), value(b)));
  }
}

void RunProgram(const std::vector<FuzzMachine*>& machines, const uint8_t* data, size_t size) {
  for (FuzzMachine* f : machines) f->Reset();
  static const bool trace = std::getenv("PLATSMM_FUZZ_TRACE") != nullptr;
  InputReader in(data, size);
  for (unsigned n = 0; n < kMaxOperations && !in.empty(); ++n) {
    Operation o = Decode(in);
    if (trace) std::fprintf(stderr, "operation %u: %s\n", n, Describe(o).c_str());
    for (FuzzMachine* f : machines) {
      f->CountOperation();
      Apply(*f, o);
    }
    if (machines.size() > 1) CompareRecords(machines, n);
  }
}

void ProgramWriter::Run(Op op, uint64_t offset, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty()); at += 255) {
    size_t n = std::min<size_t>(255, bytes.size() - at);
    Operation(op);
    if (op == kOsLevelBytes)
      Byte(static_cast<uint8_t>(offset + at));
    else if (op == kMemoryBytes)
      U32(static_cast<uint32_t>(offset + at));
    else
      U16(static_cast<uint16_t>(offset + at));
    Byte(static_cast<uint8_t>(n));
    Bytes(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
    if (bytes.empty()) break;
  }
}

void ProgramWriter::KnobText(const std::string& key, const std::string& value) {
  std::string text = key + " " + value;
  if (text.size() > 255) return;
  Operation(kKnobText).Byte(static_cast<uint8_t>(text.size()));
  Bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace fuzz
