#include "fuzz/fuzz_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engines/engine_factory.h"
#include "platform/guids.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/legacy_regs.h"
#include "sim/devices/pci_regs.h"
#include "sim/firmware_memory.h"
#include "sim/knobs.h"
#include "sim/machine_layout.h"

namespace fuzz {

namespace {

constexpr uint64_t kScratchSize = 0x10000;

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
  sim::checks::CheckOptions options;
  options.canaries = sim::checks::CanaryFill::OccupiedRegions;
  checks_ = std::make_unique<sim::checks::CheckSet>(*machine_, options);
  // An input may place a structure there for the driver to follow.
  checks_->Allow(kStructureBase, kStructureBase + kStructureSize - 1, "the inputs' structure area");
  sink_ = [](const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
  };
  // PLATSMM_FUZZ_TRACE=accesses: every access of the driver too, by engine.
  if (const char* trace = std::getenv("PLATSMM_FUZZ_TRACE"); trace != nullptr && std::string(trace) == "accesses")
    machine_->SetTraceSink([kind](const sim::TraceEvent& e) {
      std::fprintf(stderr, "%s %s: %s %u 0x%llx 0x%llx %s\n", kind == EngineKind::Native ? "native" : "image",
                   e.context, sim::AccessKindName(e.kind), e.size, static_cast<unsigned long long>(e.address),
                   static_cast<unsigned long long>(e.value), e.detail.c_str());
    });
}

FuzzMachine::~FuzzMachine() = default;

void FuzzMachine::Observe(void* self, sim::AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t,
                          uint64_t count) {
  auto* f = static_cast<FuzzMachine*>(self);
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
  for (const sim::checks::Finding& f : checks_->Take()) Report("boot: " + f.Text());
  snapshot_ = mm.Save();
  if (snapshot_ == nullptr) Report("the machine cannot be saved");
}

void FuzzMachine::Reset() {
  record_.clear();
  config_changed_ = false;
  machine_->SetEngine(engine_.get());
  if (snapshot_ != nullptr && machine_->Restore(*snapshot_))
    checks_->ResetModels();  // the driver as the snapshot holds it, newly registered
  else
    ColdBoot();
}

// --- Around one run of the driver ---

void FuzzMachine::BeforeRun() {
  digest_ = 0;
  pending_count_ = 0;
}

void FuzzMachine::ReportFindings() {
  for (const sim::checks::Finding& f : checks_->Take()) Report(f.Text());
}

void FuzzMachine::AfterRun(uint64_t answer) {
  ++runs_;
  ReportFindings();
  FoldPending();
  record_.push_back(answer);
  record_.push_back(digest_);
}

// --- Operations ---

void FuzzMachine::Smi(uint8_t sub) {
  sim::Machine& mm = *machine_;
  BeforeRun();
  mm.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  mm.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  uint32_t status = mm.ExternalIoRead(sim::kApmStatusPort, 1);
  AfterRun(status);
  bool handled = std::any_of(mm.sw_smi_handlers().begin(), mm.sw_smi_handlers().end(),
                             [](const sim::SwSmiRegistration& r) { return r.value == sim::kSwSmiValue; });
  if (handled && status != 0) Report(sim::RunLabel(sim::RunKind::Smi, sub) + ": port 0xB3 not cleared");
}

uint8_t FuzzMachine::Call(uint8_t code) {
  sim::Machine& mm = *machine_;
  if (!mm.mailbox_callback()) return 0;  // after a restart, until SMI 0xE3 registers the mailbox again
  BeforeRun();
  std::optional<uint8_t> result = mm.MailboxCall(code);
  if (!result) {
    Report(sim::RunLabel(sim::RunKind::Call, code) + ": the mailbox callback is gone");
    return 0;
  }
  AfterRun(*result);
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
    // The checks' models of the driver start afresh, as at the power cycle this stands for.
    checks_->ResetModels();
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
  uint64_t findings = findings_;
  AfterRun(r.inner_status);
  slot->used = ++restart_serial_;
  // A restart that passed its checks is kept for the next one like it.
  if (next != nullptr && findings_ == findings) {
    next->report = r;
    next->digest = digest_;
    next->after = mm.Save();
    if (next->after != nullptr) slot->cached = std::move(next);
  }
}

void FuzzMachine::WriteMemory(uint64_t address, const uint8_t* bytes, size_t count) {
  for (size_t k = 0; k < count; ++k) machine_->ExternalMemWrite(address + k, bytes[k], 1);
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
