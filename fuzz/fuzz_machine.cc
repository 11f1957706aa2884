#include "fuzz/fuzz_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engines/engine_factory.h"
#include "platform/guids.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/legacy_regs.h"
#include "sim/devices/network.h"
#include "sim/devices/pci_regs.h"
#include "sim/devices/usb.h"
#include "sim/firmware_memory.h"
#include "sim/fw/acpi_tables.h"
#include "sim/knobs.h"
#include "sim/machine_layout.h"

namespace fuzz {

namespace {

constexpr Range kNvs = {sim::kAcpiNvsBase, sim::kAcpiNvsSize};
constexpr Range kReserved = {sim::kReservedBase, sim::kReservedSize};  // the ACPI and SMBIOS tables
constexpr Range kSmbios = {sim::kSmbiosBase, sim::kSmbiosSize};        // read only
constexpr uint8_t kCanary = 0xCA;
constexpr uint64_t kPage = 4096;
constexpr uint64_t kSmiBudgetNs = 150'000;
constexpr uint64_t kScratchSize = 0x10000;

// Mailbox fields the checks read (the caller's side of the protocol).
using proto::kCallerTag;
using proto::kCommand;
using proto::kData;
using proto::kDataSize;
using proto::kGateStatus;
using proto::kRestrictedFirst;
using proto::kRestrictedLast;
using proto::kRestrictedTag;
using proto::kServiceCommand;
constexpr uint8_t kUsbRegisterStep = 0xFD;

// Knobs an input may not set: they change what the checks measure by
// (costs, the runaway budget, SMRAM as the machine reports it) or write RAM
// behind the checks' backs (memory.ADDR: an input writes memory itself).
constexpr const char* kRefusedKnobs[] = {"cost.",     "runaway-budget", "smm-access.", "memory.",
                                         "msr.0x1f2", "msr.0x1f3",      "msr.498",     "msr.499"};

sim::MachineConfig FuzzConfig() {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  // The first 64 KB of the scripts' scratch RAM is all the seeds use; a
  // small region keeps power-on and snapshots cheap.
  for (sim::RamRegionConfig& r : c.ram)
    if (r.base == sim::kScratchRamBase) r.size = kScratchSize;
  return c;
}

std::unique_ptr<sim::Engine> MakeEngine(EngineKind kind) {
  std::string error;
  std::unique_ptr<sim::Engine> e = engines::MakeEngine(kind == EngineKind::Native ? "native" : "image", &error);
  if (e == nullptr) {
    std::fprintf(stderr, "fuzz: cannot make the %s engine: %s\n", kind == EngineKind::Native ? "native" : "image",
                 error.c_str());
    std::exit(2);
  }
  return e;
}

}  // namespace

FuzzMachine::FuzzMachine(EngineKind kind) : kind_(kind), engine_(MakeEngine(kind)), base_config_(FuzzConfig()) {
  machine_ = std::make_unique<sim::Machine>(base_config_);
  machine_->SetEngine(engine_.get());
  machine_->SetAccessObserver(&FuzzMachine::Observe, this);
  machine_->SetAddressCounts(false);
  sink_ = [](const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
  };
  addresses_.Arm(*machine_);
  addresses_.Add({sim::kSmramBase, sim::kSmramSize});
  // PLATSMM_FUZZ_TRACE=accesses: every access of the driver too, by engine.
  if (const char* trace = std::getenv("PLATSMM_FUZZ_TRACE"); trace != nullptr && std::string(trace) == "accesses")
    machine_->SetTraceSink([kind](const sim::TraceEvent& e) {
      std::fprintf(stderr, "%s %s: %s %u 0x%llx 0x%llx %s\n", kind == EngineKind::Native ? "native" : "image",
                   e.context, sim::AccessKindName(e.kind), e.size, static_cast<unsigned long long>(e.address),
                   static_cast<unsigned long long>(e.value), e.detail.c_str());
    });
}

FuzzMachine::~FuzzMachine() = default;

void FuzzMachine::Observe(void* self, sim::AccessKind kind, uint64_t address, unsigned size, uint64_t value,
                          uint64_t cost_ns, uint64_t count) {
  auto* f = static_cast<FuzzMachine*>(self);
  sim::Machine& m = *f->machine_;
  if (kind == sim::AccessKind::MemRead || kind == sim::AccessKind::MemWrite) f->addresses_.Note(m, kind, address, size);
  f->waits_.Note(m, kind, address, value, cost_ns, count);
  // Past the residency bound beside the known waits, the run can only stay
  // past it: reported now, and the run stopped (a copy of gigabytes would
  // otherwise go on for minutes).
  if (f->run_start_ns_ != kNoRun && (f->accesses_ += count) >= f->next_residency_check_) {
    f->next_residency_check_ = f->accesses_ + 0x10000;
    uint64_t spent = m.clock().now_ns() - f->run_start_ns_;
    uint64_t known = std::min(f->waits_.KnownSoFar(m, f->flash_log_from_), spent);
    if (spent - known > kResidencyBoundNs) {
      f->run_start_ns_ = kNoRun;
      f->residency_reported_ = true;
      f->Report(fmt::format("{}: more than {:.3f} s in SMM beside the known long waits, stopped", f->running_,
                            kResidencyBoundNs / 1e9));
      m.StopRun();
    }
  }
  if (f->refusal_due_) {
    // A refused call reads the mailbox and writes M[32], the data bytes and
    // the first tag byte; nothing else.
    uint64_t off = address - m.mailbox_base();
    bool mem = kind == sim::AccessKind::MemRead || kind == sim::AccessKind::MemWrite;
    bool ok = mem && off < m.config().mailbox_size;
    if (ok && kind == sim::AccessKind::MemWrite)
      ok = off == kCommand || off == kCallerTag || (off >= kData && off + size <= kData + kDataSize);
    if (!ok) f->refusal_broken_ = true;
  }
  // Accesses alike in a row count as one with their number, whether the
  // machine reported them one by one (the image engine) or as a run.
  Access a{static_cast<uint64_t>(kind) | uint64_t{size} << 8, address, value};
  if (f->pending_count_ != 0 && a == f->pending_) {
    f->pending_count_ += count;
    return;
  }
  f->FoldPending();
  f->pending_ = a;
  f->pending_count_ = count;
}

// FNV-1a over what the run of accesses was and its length.
void FuzzMachine::FoldPending() {
  if (pending_count_ == 0) return;
  for (uint64_t word : {pending_.what, pending_.address, pending_.value, pending_count_}) {
    digest_ ^= word;
    digest_ *= 0x100000001B3ULL;
  }
  pending_count_ = 0;
}

void FuzzMachine::ColdBoot() {
  sim::Machine& mm = *machine_;
  mm.config() = base_config_;
  mm.variables() = base_config_.variables;
  mm.PowerOn();
  sim::BootReport r = mm.Boot();
  if (!r.inner_ran || r.inner_status != EFI_SUCCESS) Report("start-up did not succeed on the default machine");
  mm.ExternalIoWrite(sim::kApmStatusPort, proto::kSmiRegisterMailbox, 1);
  mm.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  if (!mm.mailbox_callback()) Report("no mailbox callback registered by SMI 0xE3");
  std::string fault = mm.TakeEngineFault() + mm.TakeRunaway() + mm.TakeFirmwareFinding() + addresses_.Take();
  if (!fault.empty()) Report("boot: " + fault);
  PlaceCanaries();
  compared_ = {kNvs, kReserved};
  booted_ram_.clear();
  for (const Range& r : compared_) {
    const uint8_t* p = mm.memory().RamView(r.base, r.size);
    if (p == nullptr) Report("a region the checks compare is not RAM");
    booted_ram_.emplace_back(p, p + r.size);
  }
  expected_ram_ = booted_ram_;
  expected_pages_.clear();
  snapshot_ = mm.Save();
  if (snapshot_ == nullptr) Report("the machine cannot be saved");
  gate_.Reset();
  booted_gate_ = gate_;
}

// The gaps of the ACPI-NVS and reserved regions get a pattern no table or
// block holds, so that a stray write of any value shows.
void FuzzMachine::PlaceCanaries() {
  sim::Machine& mm = *machine_;
  std::vector<Range> keep = {{mm.mailbox_base(), mm.config().mailbox_size},
                             {mm.oslevel_base(), mm.config().oslevel_size},
                             {mm.setup_base(), mm.config().setup_size},
                             {kStructureBase, kStructureSize},
                             kSmbios};
  uint64_t region = mm.dev().pci.Read(sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, 4);
  keep.push_back({region, sim::kIgdOpRegionSize});
  for (const sim::AcpiTableView& t : sim::WalkAcpiTables(mm)) keep.push_back({t.address, uint64_t{t.length} + 8});
  std::sort(keep.begin(), keep.end(), [](const Range& a, const Range& b) { return a.base < b.base; });
  for (const Range& r : {kNvs, kReserved}) {
    uint8_t* p = mm.memory().RamPointer(r.base, r.size);
    uint64_t at = r.base, end = r.base + r.size;
    for (const Range& k : keep) {
      uint64_t gap_end = std::clamp(k.base, at, end);
      std::memset(p + (at - r.base), kCanary, gap_end - at);
      at = std::max(at, std::min(k.base + k.size, end));
    }
    std::memset(p + (at - r.base), kCanary, end - at);
  }
}

void FuzzMachine::Reset() {
  record_.clear();
  bar_writes_.clear();
  config_changed_ = false;
  machine_->SetEngine(engine_.get());
  if (snapshot_ != nullptr && machine_->Restore(*snapshot_)) {
    for (uint64_t page : expected_pages_) {
      size_t i = page >> 32;
      uint64_t at = (page & 0xFFFFFFFF) * kPage;
      std::memcpy(expected_ram_[i].data() + at, booted_ram_[i].data() + at, std::min(kPage, compared_[i].size - at));
    }
    expected_pages_.clear();
    gate_ = booted_gate_;
  } else {
    ColdBoot();
  }
  // What the booted driver may hold: the addresses it was aimed at.
  addresses_.Forget();
  addresses_.StartRun(*machine_);
}

// --- Checks around one run of the driver ---

void FuzzMachine::BeforeRun() {
  sim::Machine& mm = *machine_;
  cmos_valid_ = CmosSumsValid(mm.dev().cmos);
  flash_before_ = mm.dev().flash.blocks;
  flash_log_from_ = mm.dev().flash.log.size();
  acpi_before_ = sim::WalkAcpiTables(mm);
  image_head_ = ImageHead(mm);
  image_destination_ = ImageDestination(mm);
  waits_.Start(mm);
  addresses_.StartRun(mm, acpi_before_);
  digest_ = 0;
  pending_count_ = 0;
  residency_reported_ = false;
}

void FuzzMachine::AfterRun(const std::string& what, uint64_t answer, bool residency) {
  sim::Machine& mm = *machine_;
  ++runs_;
  auto find = [&](const std::string& why) {
    if (!why.empty()) Report(what + ": " + why);
  };
  find(mm.TakeEngineFault());
  find(mm.TakeRunaway());
  find(mm.TakeFirmwareFinding());
  find(addresses_.Take());
  if (flash_log_from_ > mm.dev().flash.log.size()) flash_log_from_ = 0;  // the logs were cleared by a power-on
  waits_.AddFlash(mm, flash_log_from_);
  find(waits_.finding());
  run_start_ns_ = kNoRun;
  if (residency && !residency_reported_ && !mm.smi_records().empty()) {
    const sim::SmiRecord& rec = mm.smi_records().back();
    uint64_t spent = rec.end_ns - rec.start_ns, known = std::min(waits_.known_ns(), spent);
    ++residency_.calls;
    residency_.longest_ns = std::max(residency_.longest_ns, spent);
    if (spent > kSmiBudgetNs) ++residency_.over_budget;
    if (spent - known > kResidencyBoundNs)
      find(fmt::format("{:.3f} s in SMM, {:.3f} s of it in the known long waits", spent / 1e9, known / 1e9));
    else if (spent > kResidencyBoundNs)
      ++residency_.long_waits[static_cast<int>(waits_.longest())];
  }
  if (cmos_valid_ && !CmosSumsValid(mm.dev().cmos)) find("a CMOS option checksum that was valid is stale");
  find(CheckFlash(flash_before_, mm.dev().flash, flash_log_from_));
  acpi_now_ = sim::WalkAcpiTables(mm);
  find(CheckAcpiTables(mm, acpi_before_, acpi_now_, image_head_, image_destination_));
  CheckMemory(what);
  FoldPending();
  record_.push_back(answer);
  record_.push_back(digest_);
}

// The ranges the driver or the input may change: the shared blocks, the
// structure area, the registers it writes through the BARs it found and
// the graphics operation region's brightness fields, and the ACPI tables
// it edits as they stood before the run and stand now (the RSDT and XSDT
// with their room for one more entry, the FADT, the DSDT, the key table,
// and a table the run took out of the lists), and where the table switch
// copies the alternative image (the DSDT the RSDT's first entry leads to,
// whatever the checksums on the way).
std::vector<Range> FuzzMachine::WritableRanges() {
  sim::Machine& mm = *machine_;
  std::vector<Range> out = {{mm.mailbox_base(), mm.config().mailbox_size},
                            {mm.oslevel_base(), mm.config().oslevel_size},
                            {mm.setup_base(), mm.config().setup_size},
                            {kStructureBase, kStructureSize}};
  out.insert(out.end(), bar_writes_.begin(), bar_writes_.end());
  uint64_t region = mm.dev().pci.Read(sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, 4);
  out.push_back({region + sim::kOpRegionRequest, sim::kOpRegionBrightness + 1 - sim::kOpRegionRequest});
  uint64_t network = mm.dev().pci.Read(sim::kNetworkBdf, sim::kPciBar0, 4) & ~uint64_t{0xF};
  out.push_back({network, sim::kNetworkBlockSize});
  auto add = [&](const std::vector<sim::AcpiTableView>& tables) {
    for (const sim::AcpiTableView& t : tables) {
      // The lists as the RSDP names them, whatever their signatures (the
      // driver does not look at them).
      bool list = t.signature == "RSDT" || t.signature == "XSDT" || t.via.find("rsdp.rsdt") != std::string::npos ||
                  t.via.find("rsdp.xsdt") != std::string::npos;
      if (list || t.signature == "FACP" || t.signature == "DSDT" || t.via.find("setup.631") != std::string::npos)
        out.push_back({t.address, uint64_t{t.length} + (list ? 8 : 0)});
    }
  };
  const std::vector<sim::AcpiTableView>& now = acpi_now_;
  if (image_destination_.size != 0) out.push_back(image_destination_);  // the alternative image's copy
  add(acpi_before_);
  add(now);
  // A table the run took out of a list may have been wiped.
  for (const sim::AcpiTableView& t : acpi_before_)
    if (TakenOut(t, now)) out.push_back({t.address, t.length});
  return out;
}

void FuzzMachine::CheckMemory(const std::string& what) {
  sim::Machine& mm = *machine_;
  std::vector<Range> writable;
  bool have_writable = false;
  for (const sim::AddressSpace::Region& region : mm.memory().regions()) {
    auto c = std::find_if(compared_.begin(), compared_.end(), [&](const Range& r) { return r.base == region.base; });
    if (c == compared_.end() || region.ops != nullptr) continue;
    size_t index = c - compared_.begin();
    std::vector<uint8_t>& expected = expected_ram_[index];
    for (size_t page = 0; page < region.written.size(); ++page) {
      uint64_t at = page * kPage, n = std::min(kPage, c->size - at);
      if (!region.written[page] || std::memcmp(region.ram.data() + at, expected.data() + at, n) == 0) continue;
      // What this run left is what the next one is held to.
      expected_pages_.push_back(index << 32 | page);
      struct Later {
        std::vector<uint8_t>& expected;
        const uint8_t* now;
        uint64_t at, n;
        ~Later() { std::memcpy(expected.data() + at, now + at, n); }
      } later{expected, region.ram.data(), at, n};
      if (!have_writable) writable = WritableRanges(), have_writable = true;
      for (uint64_t i = at; i < at + n; ++i) {
        uint64_t a = c->base + i;
        if (region.ram[i] == expected[i] ||
            std::any_of(writable.begin(), writable.end(), [&](const Range& r) { return r.Holds(a); }))
          continue;
        Report(fmt::format("{}: RAM at 0x{:x} changed to 0x{:02x} (was 0x{:02x}) outside the shared blocks and tables",
                           what, a, region.ram[i], expected[i]));
        return;
      }
    }
  }
}

// --- Operations ---

void FuzzMachine::Smi(uint8_t sub) {
  sim::Machine& mm = *machine_;
  BeforeRun();
  if (sub == kUsbRegisterStep) {
    // The step writes registers at addresses taken from the two USB
    // controllers' BARs as they read, wherever they point (RAM included).
    uint64_t ehci = mm.ExternalMemRead(sim::kEhciBarAddress, 4);
    uint64_t xhci = mm.ExternalMemRead(sim::kXhciBarAddress, 4) & sim::kXhciWindowMask;
    bar_writes_.push_back({ehci + sim::kEhciStepRegister, sim::kEhciStepRegisterSize});
    bar_writes_.push_back({xhci + sim::kXhciStepRegister, 1});
  }
  mm.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  WatchResidency(fmt::format("smi 0x{:02x}", sub));
  mm.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  uint32_t status = mm.ExternalIoRead(sim::kApmStatusPort, 1);
  std::string what = fmt::format("smi 0x{:02x}", sub);
  AfterRun(what, status, true);
  bool handled = std::any_of(mm.sw_smi_handlers().begin(), mm.sw_smi_handlers().end(),
                             [](const sim::SwSmiRegistration& r) { return r.value == sim::kSwSmiValue; });
  if (handled && status != 0) Report(what + ": port 0xB3 not cleared");
}

void FuzzMachine::WatchResidency(const std::string& what) {
  running_ = what;
  run_start_ns_ = machine_->clock().now_ns();
  accesses_ = 0;
  next_residency_check_ = 0x10000;
}

uint8_t FuzzMachine::Call(uint8_t code) {
  sim::Machine& mm = *machine_;
  auto mbox8 = [&](uint32_t off) { return static_cast<uint8_t>(mm.ExternalMemRead(mm.mailbox_base() + off, 1)); };
  auto mbox32 = [&](uint32_t off) { return static_cast<uint32_t>(mm.ExternalMemRead(mm.mailbox_base() + off, 4)); };
  std::string what = fmt::format("call 0x{:02x}", code);
  if (!mm.mailbox_callback()) return 0;  // after a restart, until SMI 0xE3 registers the mailbox again
  BeforeRun();
  bool family2 = (code & 0x7F) == 2;
  if (family2 && !(code & 0x80)) gate_.captured = mbox8(kCommand);
  bool gate_call = code == 1 && mbox8(kServiceCommand) == proto::kSvcPasswordGate;
  uint32_t expected = gate_call ? gate_.Apply(mm) : 0;
  bool restricted = gate_.captured >= kRestrictedFirst && gate_.captured <= kRestrictedLast;
  refusal_due_ = family2 && mbox32(kCallerTag) == kRestrictedTag &&
                 !(gate_.unlocked() && mbox32(kGateStatus) == proto::kGateGranted && !restricted);
  refusal_broken_ = false;
  WatchResidency(what);
  std::optional<uint8_t> result = mm.MailboxCall(code);
  bool refusal_due = std::exchange(refusal_due_, false);
  if (!result) {
    Report(what + ": the mailbox callback is gone");
    return 0;
  }
  if (refusal_due) {
    bool refused = *result == 1 && mbox8(kCommand) == 0xFF && mbox8(kCallerTag) == 0 && !refusal_broken_;
    for (uint32_t i = 0; i < kDataSize && refused; ++i) refused = mbox8(kData + i) == 0xFF;
    if (!refused)
      Report(
          fmt::format("{}: a tagged call of command 0x{:02x} was not refused, with no grant of the password gate "
                      "in force (gate {}, {} failures)",
                      what, gate_.captured, gate_.unlocked() ? "unlocked" : "locked", gate_.failures()));
  }
  if (gate_call && mbox32(kGateStatus) != expected)
    Report(fmt::format("{}: the password gate answered 0x{:x} where its rules give 0x{:x}", what, mbox32(kGateStatus),
                       expected));
  AfterRun(what, *result, true);
  return *result;
}

bool FuzzMachine::SameRestart(const CachedRestart& cached) const {
  const CachedRestart* c = &cached;
  if (config_changed_) return false;
  const sim::CmosState& cmos = machine_->dev().cmos;
  if (cmos.bank != c->cmos.bank || cmos.index != c->cmos.index || cmos.nmi_masked != c->cmos.nmi_masked) return false;
  if (machine_->dev().flash.blocks != c->flash) return false;
  const auto& vars = machine_->variables().all();
  if (vars.size() != c->variables.size()) return false;
  for (auto a = vars.begin(), b = c->variables.begin(); a != vars.end(); ++a, ++b)
    if (a->first != b->first || a->second.attributes != b->second.attributes || a->second.data != b->second.data)
      return false;
  return true;
}

void FuzzMachine::Restart() {
  sim::Machine& mm = *machine_;
  BeforeRun();
  // The driver loaded anew, on the restart engine. The boot depends on the
  // configuration (the snapshot's unless a knob was set), CMOS, flash and
  // the variables; all else is powered on afresh.
  // Only the powered-on machine aims the booting driver.
  addresses_.Forget();
  sim::BootReport r;
  std::unique_ptr<CachedRestart> next;
  RestartSlot* slot = nullptr;
  for (RestartSlot& s : restart_slots_) {
    if (s.cached == nullptr || !SameRestart(*s.cached)) continue;
    mm.SetEngine(s.engine.get());
    if (mm.Restore(*s.cached->after))
      slot = &s;
    else
      s.cached.reset();
    break;
  }
  if (slot != nullptr) {
    ++restarts_restored_;
    r = slot->cached->report;
    digest_ = slot->cached->digest;
  } else {
    // A slot not kept, a new one, or the one used longest ago.
    for (RestartSlot& s : restart_slots_)
      if (s.cached == nullptr) slot = &s;
    if (slot == nullptr && restart_slots_.size() < kRestartSlots) {
      restart_slots_.reserve(kRestartSlots);
      restart_slots_.push_back({MakeEngine(kind_), nullptr, 0});
      slot = &restart_slots_.back();
    }
    if (slot == nullptr)
      slot = &*std::min_element(restart_slots_.begin(), restart_slots_.end(),
                                [](const RestartSlot& a, const RestartSlot& b) { return a.used < b.used; });
    slot->cached.reset();
    mm.SetEngine(slot->engine.get());
    ++power_cycles_;
    if (!config_changed_) {
      next = std::make_unique<CachedRestart>();
      next->cmos = mm.dev().cmos;
      next->flash = mm.dev().flash.blocks;
      next->variables = mm.variables().all();
    }
    r = mm.Reboot();
  }
  flash_log_from_ = 0;  // the power-on cleared the logs: all in them is the boot's
  uint64_t findings = findings_;
  gate_.Reset();
  // The power cycle laid RAM out anew: the canaries go back and the new
  // contents are what the rest of the input is held to.
  PlaceCanaries();
  for (size_t i = 0; i < compared_.size(); ++i) {
    const uint8_t* p = mm.memory().RamView(compared_[i].base, compared_[i].size);
    if (p == nullptr) Report("restart: a region the checks compare is not RAM");
    std::memcpy(expected_ram_[i].data(), p, compared_[i].size);
    for (uint64_t page = 0; page * kPage < compared_[i].size; ++page) expected_pages_.push_back(i << 32 | page);
  }
  AfterRun("restart", r.inner_status, false);
  slot->used = ++restart_serial_;
  // A restart that passed its checks is kept for the next one like it.
  if (next != nullptr && findings_ == findings) {
    next->report = r;
    next->digest = digest_;
    next->after = mm.Save();
    if (next->after != nullptr) slot->cached = std::move(next);
  }
  addresses_.Forget();
  addresses_.StartRun(mm);
}

void FuzzMachine::WriteMemory(uint64_t address, const uint8_t* bytes, size_t count) {
  sim::Machine& mm = *machine_;
  for (size_t k = 0; k < count; ++k) {
    uint64_t a = address + k;
    mm.ExternalMemWrite(a, bytes[k], 1);
    for (size_t i = 0; i < compared_.size(); ++i) {
      if (!compared_[i].Holds(a)) continue;
      const uint8_t* now = mm.memory().RamView(a, 1);
      if (now == nullptr) continue;
      uint64_t off = a - compared_[i].base;
      expected_ram_[i][off] = *now;
      expected_pages_.push_back(i << 32 | off / kPage);
    }
  }
}

void FuzzMachine::WriteMailbox(uint32_t offset, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    WriteMemory(machine_->mailbox_base() + (offset + i) % machine_->config().mailbox_size, bytes + i, 1);
}

void FuzzMachine::WriteSetup(uint32_t offset, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    WriteMemory(machine_->setup_base() + (offset + i) % machine_->config().setup_size, bytes + i, 1);
}

void FuzzMachine::WriteOsLevel(uint32_t offset, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    WriteMemory(machine_->oslevel_base() + (offset + i) % machine_->config().oslevel_size, bytes + i, 1);
}

void FuzzMachine::WriteCmos(int bank, uint8_t index, uint8_t value, bool raw) {
  sim::CmosState& c = machine_->dev().cmos;
  c.bank[bank & 1][index & 0x7F] = value;
  if (raw) return;
  sim::CmosFixChecksum(&c, sim::kCmosSumLow);
  sim::CmosFixChecksum(&c, sim::kCmosSumHigh);
}

void FuzzMachine::WritePort(uint16_t port, uint32_t value, unsigned size) {
  // The SMI port raises the driver: that is an operation of its own.
  if (port == sim::kApmControlPort) {
    if ((value & 0xFF) == sim::kSwSmiValue) Smi(static_cast<uint8_t>(machine_->ExternalIoRead(sim::kApmStatusPort, 1)));
    return;
  }
  machine_->ExternalIoWrite(port, value, size);
}

void FuzzMachine::WritePci(uint32_t bdf, uint16_t reg, uint32_t value, unsigned size) {
  machine_->ExternalMemWrite(sim::PciWindowAddress(bdf, reg), value, size);
}

bool FuzzMachine::SetKnob(const std::string& key, const std::string& value) {
  std::string lower = key;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* refused : kRefusedKnobs)
    if (lower.rfind(refused, 0) == 0) return false;
  if (!sim::SetKnob(*machine_, key, value).empty()) return false;
  config_changed_ = true;
  return true;
}

void FuzzMachine::ResizeSetupVariable(size_t size) {
  sim::VariableStore& vars = machine_->variables();
  const sim::Variable* v = vars.Find(u"Setup", guids::kSetupVariable);
  std::vector<uint8_t> data = v != nullptr ? v->data : std::vector<uint8_t>{};
  uint32_t attributes = v != nullptr ? v->attributes : 7;
  data.resize(size);
  vars.Set(u"Setup", guids::kSetupVariable, attributes, data.size(), data.data());
}

}  // namespace fuzz
