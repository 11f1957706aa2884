#include "fuzz/fuzz_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/guids.h"
#include "sim/devices/cmos.h"
#include "sim/devices/graphics.h"
#include "sim/devices/graphics_regs.h"

namespace fuzz {

namespace {

constexpr uint64_t kNvsBase = 0x7F000000;  // the default machine's ACPI-NVS region
constexpr uint64_t kNvsSize = 0x00100000;
constexpr uint64_t kReservedBase = 0x7F100000;  // its ACPI and SMBIOS tables
constexpr uint64_t kReservedSize = 0x00100000;

// No SMI or call of the default machine comes near this many accesses; one
// that does is spinning (a wait that never ends on this machine).
constexpr uint64_t kMaxAccessesPerCall = 1000000;

// SMRAM as the default machine's SMRR pair marks it (MSRs 0x1F2/0x1F3).
constexpr uint64_t kSmramBase = 0x02000000;
constexpr uint64_t kSmramSize = 0x02000000;

constexpr uint8_t kUsbRegisterStep = 0xFD;
constexpr uint64_t kEhciBar = sim::kEhciBarAddress;  // through the PCI window
constexpr uint64_t kXhciBar = sim::kXhciBarAddress;

[[noreturn]] void Fail(const char* what, uint8_t code, const char* why) {
  std::fprintf(stderr, "fuzz check failed after %s 0x%02x: %s\n", what, code, why);
  std::abort();
}

bool ChecksumValid(const sim::CmosState& c, const sim::CmosSumLayout& r) {
  return sim::CmosBankSum(c, 1, r.first, r.last) == static_cast<uint16_t>(c.bank[1][r.hi] << 8 | c.bank[1][r.lo]);
}

bool OptionChecksumsValid(const sim::CmosState& c) {
  return ChecksumValid(c, sim::kCmosSumLow) && ChecksumValid(c, sim::kCmosSumHigh);
}

// Watches the SMRR range: no RAM answers there on this machine, and any
// access is counted.
void NoteSmram(void* opaque, uint64_t offset) {
  auto* w = static_cast<SmramWatch*>(opaque);
  if (w->accesses++ == 0) w->first = kSmramBase + offset;
}
uint64_t SmramRead(void* opaque, uint64_t offset, unsigned, sim::Origin) {
  NoteSmram(opaque, offset);
  return ~0ULL;
}
void SmramWrite(void* opaque, uint64_t offset, uint64_t, unsigned, sim::Origin) { NoteSmram(opaque, offset); }
const sim::MemOps kSmramWatchOps = {"smram-watch", SmramRead, SmramWrite, nullptr};

sim::MachineConfig FuzzConfig() {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  // Nothing here uses the 16 MB scratch RAM; leaving it out keeps the
  // power-on before every input cheap.
  std::erase_if(c.ram, [](const sim::RamRegionConfig& r) { return r.base == sim::kScratchRamBase; });
  // Every EC command answers at once and takes no data byte (a data byte
  // sent anyway is logged and dropped). On the default EC a command that
  // never answers keeps EcCommandRead polling the status 0xFFFFFF times,
  // seconds per input; the register commands 0x90/0x91 and the feature
  // commands 0x97/0x98 keep their own behaviour.
  for (unsigned cmd = 0; cmd < 256; ++cmd) {
    c.devices.ec.commands[cmd].data_bytes = 0;
    c.devices.ec.commands[cmd].answers = true;
    c.devices.ec.commands[cmd].answer = static_cast<uint8_t>(cmd ^ 0x5A);
  }
  // The pointing device answers (default): without it, identification
  // (sub-function 0xFE) runs 32 attempts of keyboard-controller waits of
  // 65536 polls each. EC handshake faults stay off for the same reason.
  c.devices.aux.present = true;
  c.devices.ec.faults = sim::EcFaults{};
  // A driver that runs away is stopped by the machine one access past what
  // a call may make here (the check then fails it), not minutes later at
  // the default budget.
  c.runaway_budget = kMaxAccessesPerCall + 1;
  return c;
}

std::vector<uint8_t> Copy(sim::Machine& m, uint64_t base, uint64_t size) {
  const uint8_t* p = m.memory().RamPointer(base, size);
  if (p == nullptr) Fail("reset", 0, "a region the checks compare is not RAM");
  return std::vector<uint8_t>(p, p + size);
}

}  // namespace

void FuzzMachine::Reset() {
  if (machine_ == nullptr) {
    machine_ = new sim::Machine(FuzzConfig());
    machine_->SetEngine(&engine_);
  }
  sim::Machine& mm = *machine_;
  mm.variables() = mm.config().variables;  // the Setup variable as at power-on
  mm.PowerOn();
  smram_ = {};
  mm.memory().AddDevice(kSmramBase, kSmramSize, &kSmramWatchOps, &smram_, sim::CostClass::Ram);
  sim::BootReport r = mm.Boot();
  if (!r.inner_ran || r.inner_status != EFI_SUCCESS) Fail("boot", 0, "start-up did not succeed on the default machine");
  mm.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);
  mm.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  if (!mm.mailbox_callback()) Fail("smi", 0xE3, "no mailbox callback registered");
  mm.ClearLogs();
  bar_writes_.clear();
  if (nvs_.empty()) {
    nvs_ = Copy(mm, kNvsBase, kNvsSize);
    reserved_ = Copy(mm, kReservedBase, kReservedSize);
  }
}

void FuzzMachine::Check(const char* what, uint8_t code, uint64_t accesses_before) {
  sim::Machine& mm = *machine_;
  if (mm.driver_accesses() - accesses_before > kMaxAccessesPerCall) Fail(what, code, "runaway: too many accesses");
  std::string fault = mm.TakeEngineFault();
  if (!fault.empty()) Fail(what, code, fault.c_str());
  // The driver's own SMRAM is host memory here: whatever reaches the SMRR
  // range through the memory primitives was aimed there by an address from
  // outside SMM (a BAR, a pointer in SetupData).
  if (smram_.accesses != 0) {
    std::fprintf(stderr, "first SMRAM access at 0x%llx\n", static_cast<unsigned long long>(smram_.first));
    Fail(what, code, "the driver accessed SMRAM through an address from outside");
  }
}

void FuzzMachine::Smi(uint8_t sub) {
  sim::Machine& mm = *machine_;
  bool sums = OptionChecksumsValid(mm.dev().cmos);
  if (sub == kUsbRegisterStep) {
    // The step writes at addresses taken from the two USB controllers' BARs
    // as they read, wherever they point (RAM included): a known property of
    // the step, allowed here so the check keeps watching everything else.
    uint64_t ehci = mm.ExternalMemRead(kEhciBar, 4);
    uint64_t xhci = mm.ExternalMemRead(kXhciBar, 4) & 0xFFFF0000;
    bar_writes_.push_back({ehci + 0x69, 2});
    bar_writes_.push_back({xhci + 0x480, 1});
  }
  uint64_t before = mm.driver_accesses();
  mm.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  mm.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  Check("smi", sub, before);
  if (mm.ExternalIoRead(0xB3, 1) != 0) Fail("smi", sub, "port 0xB3 not cleared");
  if (sums && !OptionChecksumsValid(mm.dev().cmos)) Fail("smi", sub, "a CMOS option checksum left stale");
}

// Command 0x01 with M[36] & M[37] = 0xFF sends the EC command M[34] alone
// and waits for its answer. The EC commands that take operand bytes (0x90
// and 0x97 one, 0x91 two) never answer without them, and the wait then runs
// its full bound of 0xFFFFFF status reads: ~17 s of SMM time on real
// hardware, seconds per input here. That bound is the EC channel's own and
// is exercised by the EC fault scenarios; such a call is not made here.
bool FuzzMachine::WaitsForSilentEc(uint8_t code) {
  sim::Machine& mm = *machine_;
  if (code != 2) return false;  // family 2, request phase
  auto mbox = [&](uint32_t off) { return static_cast<uint8_t>(mm.ExternalMemRead(mm.mailbox_base() + off, 1)); };
  if (mbox(32) != 0x01 || (mbox(36) & mbox(37)) != 0xFF) return false;
  uint8_t ec = mbox(34);
  return ec == 0x90 || ec == 0x91 || ec == 0x97;
}

void FuzzMachine::Call(uint8_t code) {
  sim::Machine& mm = *machine_;
  if (WaitsForSilentEc(code)) return;
  bool sums = OptionChecksumsValid(mm.dev().cmos);
  uint64_t before = mm.driver_accesses();
  if (!mm.MailboxCall(code).has_value()) Fail("call", code, "the mailbox callback is gone");
  Check("call", code, before);
  if (sums && !OptionChecksumsValid(mm.dev().cmos)) Fail("call", code, "a CMOS option checksum left stale");
}

void FuzzMachine::Finish() {
  sim::Machine& mm = *machine_;
  // The blocks the driver and the input may change, by address, and the
  // registers the USB step wrote through the BARs it found.
  std::vector<Range> own = {{mm.mailbox_base(), mm.config().mailbox_size},
                            {mm.oslevel_base(), mm.config().oslevel_size},
                            {mm.setup_base(), mm.config().setup_size},
                            {kStructureBase, kStructureSize}};
  own.insert(own.end(), bar_writes_.begin(), bar_writes_.end());
  // The fields of the graphics operation region a brightness request writes.
  uint64_t region = mm.dev().pci.Read(sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, 4);
  own.push_back({region + sim::kOpRegionRequest, sim::kOpRegionBrightness + 1 - sim::kOpRegionRequest});
  std::sort(own.begin(), own.end(), [](const Range& a, const Range& b) { return a.base < b.base; });
  CompareOutside(kNvsBase, nvs_, own, "ACPI-NVS changed outside the shared blocks");
  CompareOutside(kReservedBase, reserved_, own, "a firmware table byte changed");
}

void FuzzMachine::CompareOutside(uint64_t base, const std::vector<uint8_t>& was, const std::vector<Range>& allowed,
                                 const char* why) {
  const uint64_t size = was.size();
  const uint8_t* now = machine_->memory().RamPointer(base, size);
  if (now == nullptr) Fail("input", 0, "a region the checks compare is no longer RAM");
  uint64_t at = base;
  auto compare_up_to = [&](uint64_t end) {
    if (end <= at || std::memcmp(now + (at - base), was.data() + (at - base), end - at) == 0) return;
    for (; at < end; ++at) {
      uint64_t i = at - base;
      if (now[i] == was[i]) continue;
      std::fprintf(stderr, "byte 0x%llx: 0x%02x, was 0x%02x\n", static_cast<unsigned long long>(at), now[i], was[i]);
      Fail("input", 0, why);
    }
  };
  for (const Range& r : allowed) {  // sorted by base
    uint64_t first = std::clamp(r.base, base, base + size);
    uint64_t last = std::clamp(r.base + r.size, base, base + size);
    compare_up_to(first);
    at = std::max(at, last);
  }
  compare_up_to(base + size);
}

void FuzzMachine::WriteMailbox(uint32_t offset, uint8_t value) {
  machine_->ExternalMemWrite(machine_->mailbox_base() + offset % machine_->config().mailbox_size, value, 1);
}

void FuzzMachine::WriteSetup(uint32_t offset, uint8_t value) {
  machine_->ExternalMemWrite(machine_->setup_base() + offset % machine_->config().setup_size, value, 1);
}

void FuzzMachine::WriteOsLevel(uint32_t offset, uint8_t value) {
  machine_->ExternalMemWrite(machine_->oslevel_base() + offset % machine_->config().oslevel_size, value, 1);
}

void FuzzMachine::WriteStructure(uint32_t offset, uint8_t value) {
  machine_->ExternalMemWrite(kStructureBase + offset % kStructureSize, value, 1);
}

void FuzzMachine::WriteCmos(int bank, uint8_t index, uint8_t value, bool raw) {
  sim::CmosState& c = machine_->dev().cmos;
  c.bank[bank & 1][index & 0x7F] = value;
  if (raw) return;
  sim::CmosFixChecksum(&c, sim::kCmosSumLow);
  sim::CmosFixChecksum(&c, sim::kCmosSumHigh);
}

void FuzzMachine::ResizeSetupVariable(size_t size) {
  sim::VariableStore& vars = machine_->variables();
  const sim::Variable* v = vars.Find(u"Setup", guids::kSetupVariable);
  std::vector<uint8_t> data = v != nullptr ? v->data : std::vector<uint8_t>{};
  uint32_t attributes = v != nullptr ? v->attributes : 7;
  data.resize(size);
  vars.Set(u"Setup", guids::kSetupVariable, attributes, data.size(), data.data());
}

FuzzMachine& Machine() {
  static FuzzMachine* machine = new FuzzMachine();  // lives as long as the process
  return *machine;
}

}  // namespace fuzz
