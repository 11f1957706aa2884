#include "sweep/sweep_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "engines/engine_factory.h"
#include "protocol/caller_protocol.h"
#include "sim/checks/double_fetch.h"
#include "sim/devices/legacy_regs.h"
#include "sim/smram_map.h"

namespace sweep {

namespace {

// Accesses one request may make: the sweep's machine answers every EC
// command at once and has its pointing device and battery, so the longest
// legitimate request stays far below this; one that reaches it spins.
constexpr uint64_t kRunawayBudget = 4'000'000;

std::string Hex(uint64_t v) { return fmt::format("0x{:x}", v); }

// SMRAM as the machine's configuration reports it.
std::vector<Region> SmramOf(const sim::MachineConfig& c) {
  std::vector<Region> out;
  for (const sim::SmramRange& r : sim::SmramRanges(c.devices.msrs, c.smram_map))
    out.push_back({r.first, r.last, sim::SmramSourceName(r.source)});
  return out;
}

sim::MachineConfig SweepConfig(const std::vector<Region>& smram) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  // Every EC command without a behaviour of its own answers at once, so
  // that no request sits out the EC's answer bound (the EC channel's own
  // tests cover that bound).
  for (unsigned cmd = 0; cmd < 256; ++cmd)
    if (c.devices.ec.commands[cmd].data_bytes == 0 && !c.devices.ec.commands[cmd].answers) {
      c.devices.ec.commands[cmd].answers = true;
      c.devices.ec.commands[cmd].answer = static_cast<uint8_t>(cmd ^ 0x5A);
    }
  c.devices.aux.present = true;
  c.runaway_budget = kRunawayBudget;
  // RAM against each SMRAM edge, where aimed structures lie across it.
  int n = 0;
  for (const Region& r : smram) {
    if (r.first >= kEdgeRamSize)
      c.ram.push_back({fmt::format("below-smram-{}", n), r.first - kEdgeRamSize, kEdgeRamSize});
    c.ram.push_back({fmt::format("above-smram-{}", n), r.last + 1, kEdgeRamSize});
    ++n;
  }
  // Ranges reported twice (the SMRR pair and the service) need RAM once.
  std::sort(c.ram.begin(), c.ram.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  c.ram.erase(std::unique(c.ram.begin(), c.ram.end(), [](const auto& a, const auto& b) { return a.base == b.base; }),
              c.ram.end());
  return c;
}

}  // namespace

SweepMachine::SweepMachine(const std::string& engine) {
  std::string error;
  engine_name_ = engine;
  engines_[0] = engines::MakeEngine(engine, &error);
  if (engines_[0] == nullptr) throw std::runtime_error(error);
  sim::MachineConfig base = sim::DefaultMachineConfig();
  smram_ = SmramOf(base);
  machine_ = std::make_unique<sim::Machine>(SweepConfig(smram_));
  machine_->SetEngine(engines_[0].get());
  sim::checks::CheckOptions options;
  options.canaries = sim::checks::CanaryFill::AllRam;
  options.before_judging = [this] { EndRace(); };
  checks_ = std::make_unique<sim::checks::CheckSet>(*machine_, options);
}

SweepMachine::~SweepMachine() = default;

const std::vector<uint64_t>& SweepMachine::excused() const { return checks_->double_fetch().excused(); }

void SweepMachine::ExplainDoubleFetches() {
  checks_->double_fetch().set_on_found([this](const sim::Refetch& f, const sim::RunLog& log) {
    fmt::print("double fetch of {} ({}) in {} [{}]:\n", Hex(f.address), sim::checks::RegionName(*machine_, f.address),
               log.context, label_);
    for (size_t i = 0; i < log.accesses.size(); ++i) {
      if (i + 8 < f.first || (i > f.first + 8 && i + 8 < f.again) || i > f.again + 8) continue;
      const sim::LoggedAccess& a = log.accesses[i];
      fmt::print("  {}#{:<5} {} {} bytes at {} = 0x{:x}\n", i == f.first || i == f.again ? "> " : "  ", a.at,
                 a.write ? "write" : "read ", a.size, Hex(a.address), a.value);
    }
  });
}

void SweepMachine::Find(std::string what, std::string context) {
  if (context.empty()) context = machine_->context();
  findings_.push_back({fmt::format("{} in {}", what, context), label_});
}

void SweepMachine::TakeFindings() {
  for (const sim::checks::Finding& f : checks_->Take()) findings_.push_back({f.Text(), label_});
}

void SweepMachine::Boot() {
  sim::Machine& mm = *machine_;
  checks_->ForgetAllowed();
  // Every boot of the sweep starts from the same power-on and makes the
  // same machine: the first is made and judged, the others go back to
  // what it left. Raced, the other processor's pattern (one a request)
  // shapes what the boot and the registration read: a boot for each.
  // A snapshot holds its engine's load of the driver: an engine a pattern.
  uint64_t pattern = race_ ? requests_ % kRacePatterns : 0;
  std::string error;
  if (engines_[pattern] == nullptr) engines_[pattern] = engines::MakeEngine(engine_name_, &error);
  mm.SetEngine(engines_[pattern].get());
  std::shared_ptr<const sim::MachineSnapshot>& booted = booted_[pattern];
  if (booted != nullptr && mm.Restore(*booted)) {
    checks_->ResetModels();
    mm.ClearLogs();
    set_label("boot");
    ++requests_;  // the registration it stands for
    return;
  }
  mm.variables() = mm.config().variables;
  mm.PowerOn();
  set_label("boot");
  sim::BootReport r = mm.Boot();
  if (!r.inner_ran || r.inner_status != 0) Find("start-up did not succeed");
  TakeFindings();
  // Every SMI of the sweep comes from the operating system, after boot
  // services have ended.
  mm.ExitBootServices();
  Smi(proto::kSmiRegisterMailbox);
  if (!mm.mailbox_callback()) Find("no mailbox callback registered");
  mm.ClearLogs();
  if (findings_.empty()) booted = mm.Save();
}

void SweepMachine::Place(uint64_t address, const std::vector<uint8_t>& bytes, const std::string& name) {
  auto placeable = [&](uint64_t a) {
    for (const Region& r : smram_)
      if (r.Holds(a)) return false;
    return machine_->memory().RamPointer(a, 1) != nullptr;
  };
  for (uint64_t i = 0; i < bytes.size();) {
    if (!placeable(address + i)) {
      ++i;
      continue;
    }
    uint64_t first = address + i;
    for (; i < bytes.size() && placeable(address + i); ++i) Write8(address + i, bytes[i]);
    checks_->Allow(first, address + i - 1, name);
  }
}

void SweepMachine::set_race(bool on) {
  checks_->set_raced(on);
  if (on == race_) return;
  race_ = on;
  // The other processor watches the driver only while it races: unwatched,
  // the machine may account a steady poll at once.
  if (!on) {
    for (int id : race_hooks_) machine_->hooks().Remove(id);
    race_hooks_.clear();
    return;
  }
  for (const sim::MemRange& r : sim::OsWritableMemory(*machine_)) {
    race_hooks_.push_back(machine_->hooks().Add(
        {sim::AccessKind::MemWrite, r.first, r.last, sim::HookTime::Before, 0, [this](const sim::DriverAccess& a) {
           // The driver's value stands.
           for (uint64_t b = a.address; b < a.address + a.size; ++b) rewritten_.erase(b);
         }}));
    race_hooks_.push_back(machine_->hooks().Add({sim::AccessKind::MemRead, r.first, r.last, sim::HookTime::After, 0,
                                                 [this](const sim::DriverAccess& a) { Race(a); }}));
  }
}

void SweepMachine::Race(const sim::DriverAccess& a) {
  // The dispatcher's copy of a command request (M[32] and M[34..65], the
  // first 33 accesses of a request-phase command call) is left alone: it
  // is not used in that phase, and rewriting it only hands the handler
  // another request. The handler's own reads are what is raced.
  constexpr uint64_t kCopyFirst = 32, kCopyLast = 65, kCopyAccesses = 33;
  if (machine_->context() == "call 0x02" && machine_->run_accesses() <= kCopyAccesses &&
      a.address - (machine_->mailbox_base() + kCopyFirst) <= kCopyLast - kCopyFirst)
    return;
  uint64_t aim = smram_.back().first + 0x10;
  for (const Region& r : smram_)
    if (r.name == "SMRR range") aim = r.first + 0x10;
  for (uint64_t b = a.address; b < a.address + a.size; ++b) {
    uint8_t* p = machine_->memory().RamPointer(b, 1);
    if (p == nullptr) continue;
    rewritten_.emplace(b, *p);  // the first value only
    switch (requests_ % kRacePatterns) {
      case 0: *p = static_cast<uint8_t>(~*p); break;
      case 1: *p = static_cast<uint8_t>(aim >> (8 * (b & 3))); break;
      case 2: *p = 0xFF; break;
      default: *p = 0; break;
    }
    ++raced_;
  }
}

void SweepMachine::EndRace() {
  for (const auto& [address, was] : rewritten_) Write8(address, was);
  rewritten_.clear();
}

void SweepMachine::CheckCanaries() {
  checks_->CheckNow();
  TakeFindings();
}

void SweepMachine::Check() {
  EndRace();
  TakeFindings();
  ++requests_;
}

void SweepMachine::Smi(uint8_t sub) {
  machine_->ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  machine_->ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  Check();
}

uint8_t SweepMachine::Call(uint8_t code) {
  std::optional<uint8_t> r = machine_->MailboxCall(code);
  if (!r) Find("the mailbox callback is gone");
  Check();
  return r.value_or(0);
}

}  // namespace sweep
