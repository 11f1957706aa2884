#include "sweep/sweep_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engines/engine_factory.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/legacy_regs.h"
#include "sim/devices/network.h"
#include "sim/devices/pci_regs.h"
#include "sim/fw/acpi_tables.h"
#include "sim/smram_map.h"
#include "sweep/documented_regions.h"
#include "sweep/refetch_exceptions.h"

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

bool Overlaps(const Region& r, uint64_t first, uint64_t last) { return first <= r.last && r.first <= last; }

}  // namespace

uint8_t CanaryAt(uint64_t address) {
  uint64_t x = address * 0x9E3779B97F4A7C15ULL;
  return static_cast<uint8_t>((x >> 56) | 0x01);  // never 0: a cleared byte shows
}

SweepMachine::SweepMachine(const std::string& engine) {
  std::string error;
  engine_ = engines::MakeEngine(engine, &error);
  if (engine_ == nullptr) throw std::runtime_error(error);
  sim::MachineConfig base = sim::DefaultMachineConfig();
  smram_ = SmramOf(base);
  machine_ = std::make_unique<sim::Machine>(SweepConfig(smram_));
  machine_->SetEngine(engine_.get());
  for (const Region& r : smram_)
    for (sim::AccessKind kind : {sim::AccessKind::MemRead, sim::AccessKind::MemWrite})
      machine_->hooks().Add({kind, r.first, r.last, sim::HookTime::Before, 0, [this, r](const sim::DriverAccess& a) {
                               Find(fmt::format("{} of {} bytes at {} touches the {}",
                                                a.kind == sim::AccessKind::MemRead ? "read" : "write", a.size,
                                                Hex(a.address), r.name));
                             }});
  for (const sim::MemRange& r : sim::OsWritableMemory(*machine_)) {
    machine_->hooks().Add({sim::AccessKind::MemWrite, r.first, r.last, sim::HookTime::Before, 0,
                           [this](const sim::DriverAccess& a) { WatchWrite(a); }});
    machine_->hooks().Add({sim::AccessKind::MemRead, r.first, r.last, sim::HookTime::After, 0,
                           [this](const sim::DriverAccess& a) { Race(a); }});
  }
  machine_->SetAccessObserver(&SweepMachine::Observe, this);
  fetches_ =
      std::make_unique<sim::FetchOracle>(*machine_, sim::OsWritableMemory(*machine_), RefetchExceptions(*machine_));
}

SweepMachine::~SweepMachine() = default;

const std::vector<uint64_t>& SweepMachine::excused() const { return fetches_->excused(); }

void SweepMachine::ExplainDoubleFetches() {
  fetches_->set_on_found([this](const sim::Refetch& f, const sim::RunLog& log) {
    fmt::print("double fetch of {} ({}) in {} [{}]:\n", Hex(f.address), RegionName(*machine_, f.address), log.context,
               label_);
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

void SweepMachine::Boot() {
  sim::Machine& mm = *machine_;
  mm.variables() = mm.config().variables;
  mm.PowerOn();
  placed_.clear();
  writable_ = WritableNow();
  set_label("boot");
  sim::BootReport r = mm.Boot();
  if (!r.inner_ran || r.inner_status != 0) Find("start-up did not succeed");
  // Every SMI of the sweep comes from the operating system, after boot
  // services have ended.
  mm.ExitBootServices();
  Smi(proto::kSmiRegisterMailbox);
  if (!mm.mailbox_callback()) Find("no mailbox callback registered");
  // Canaries over every byte of RAM that holds no block or table.
  std::vector<Region> held = OccupiedRegions(mm);
  canaries_.clear();
  for (const sim::MemRange& ram : sim::OsWritableMemory(mm)) {
    uint64_t at = ram.first;
    std::vector<Region> inside;
    for (const Region& h : held)
      if (Overlaps(h, ram.first, ram.last)) inside.push_back(h);
    std::sort(inside.begin(), inside.end(), [](const Region& a, const Region& b) { return a.first < b.first; });
    for (const Region& h : inside) {
      if (h.first > at) canaries_.push_back({at, h.first - 1, RegionName(mm, at)});
      at = std::max(at, h.last + 1);
    }
    if (at <= ram.last) canaries_.push_back({at, ram.last, RegionName(mm, at)});
  }
  for (const Region& c : canaries_)
    std::memcpy(mm.memory().RamPointer(c.first, c.last - c.first + 1), CanaryPattern(c), c.last - c.first + 1);
  mm.ClearLogs();
}

const uint8_t* SweepMachine::CanaryPattern(const Region& c) {
  for (const auto& [range, pattern] : canary_patterns_)
    if (range.Holds(c.first) && range.Holds(c.last)) return pattern.data() + (c.first - range.first);
  for (const sim::MemRange& ram : sim::OsWritableMemory(*machine_)) {
    if (!ram.Holds(c.first) || !ram.Holds(c.last)) continue;
    std::vector<uint8_t> pattern(ram.last - ram.first + 1);
    for (uint64_t a = ram.first; a <= ram.last; ++a) pattern[a - ram.first] = CanaryAt(a);
    canary_patterns_.emplace_back(ram, std::move(pattern));
    return canary_patterns_.back().second.data() + (c.first - ram.first);
  }
  throw std::logic_error("sweep: a canary outside the writable RAM");
}

void SweepMachine::Place(uint64_t address, const std::vector<uint8_t>& bytes, const std::string& name) {
  auto placeable = [&](uint64_t a) {
    for (const Region& r : smram_)
      if (a >= r.first && a <= r.last) return false;
    return machine_->memory().RamPointer(a, 1) != nullptr;
  };
  for (uint64_t i = 0; i < bytes.size();) {
    if (!placeable(address + i)) {
      ++i;
      continue;
    }
    uint64_t first = address + i;
    for (; i < bytes.size() && placeable(address + i); ++i) Write8(address + i, bytes[i]);
    Region piece{first, address + i - 1, name};
    placed_.push_back(piece);
    // The canaries it covers are canaries no more.
    std::vector<Region> kept;
    for (const Region& c : canaries_) {
      if (!Overlaps(c, piece.first, piece.last)) {
        kept.push_back(c);
        continue;
      }
      if (c.first < piece.first) kept.push_back({c.first, piece.first - 1, c.name});
      if (c.last > piece.last) kept.push_back({piece.last + 1, c.last, c.name});
    }
    canaries_ = std::move(kept);
  }
}

std::vector<Region> SweepMachine::WritableNow() {
  std::vector<Region> w = DocumentedRegions(*machine_);
  w.insert(w.end(), placed_.begin(), placed_.end());
  return w;
}

void SweepMachine::Race(const sim::DriverAccess& a) {
  if (!race_) return;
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
    switch (requests_ % 4) {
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

void SweepMachine::WatchWrite(const sim::DriverAccess& a) {
  for (uint64_t b = a.address; b < a.address + a.size; ++b) rewritten_.erase(b);  // the driver's value stands
  uint64_t last = a.address + a.size - 1;
  for (uint64_t b = a.address; b <= last; ++b) {
    bool ok = false;
    for (const Region& r : writable_) ok = ok || (b >= r.first && b <= r.last);
    if (!ok) {
      Find(fmt::format("write of {} bytes at {} ({}) lies outside every documented region", a.size, Hex(a.address),
                       RegionName(*machine_, a.address)));
      return;
    }
  }
}

void SweepMachine::CheckCanaries() {
  for (const Region& c : canaries_) {
    const uint8_t* p = machine_->memory().RamView(c.first, c.last - c.first + 1);
    const uint8_t* want = CanaryPattern(c);
    if (std::memcmp(p, want, c.last - c.first + 1) == 0) continue;
    for (uint64_t a = c.first; a <= c.last; ++a)
      if (p[a - c.first] != want[a - c.first]) {
        Find(fmt::format("canary at {} ({}) changed to 0x{:02x}", Hex(a), c.name, p[a - c.first]));
        break;
      }
  }
}

void SweepMachine::Observe(void* self, sim::AccessKind kind, uint64_t address, unsigned, uint64_t value,
                           uint64_t cost_ns, uint64_t count) {
  auto* sm = static_cast<SweepMachine*>(self);
  sm->waits_.Note(*sm->machine_, kind, address, value, cost_ns, count);
}

void SweepMachine::StartRequest() {
  writable_ = WritableNow();
  waits_.Start(*machine_);
  flash_log_from_ = machine_->dev().flash.log.size();
}

void SweepMachine::Check() {
  sim::Machine& mm = *machine_;
  EndRace();
  if (std::string f = mm.TakeEngineFault(); !f.empty()) Find("engine fault: " + f);
  if (std::string r = mm.TakeRunaway(); !r.empty()) Find(r);
  if (std::string f = mm.TakeFirmwareFinding(); !f.empty()) Find(f);
  waits_.AddFlash(mm, flash_log_from_);
  if (!waits_.finding().empty()) Find(waits_.finding());
  if (!mm.smi_records().empty()) {
    const sim::SmiRecord& run = mm.smi_records().back();
    uint64_t spent = run.end_ns - run.start_ns, known = std::min(waits_.known_ns(), spent);
    if (spent - known > fuzz::kResidencyBoundNs)
      Find(fmt::format("{:.3f} s in SMM, {:.3f} s of it in the known long waits", spent / 1e9, known / 1e9));
  }
  for (const sim::Refetch& f : fetches_->Take())
    Find(fmt::format("double fetch: {} ({}) read again{}, {} accesses after the first read", Hex(f.address),
                     RegionName(mm, f.address), f.written_between ? " after the driver wrote it" : "",
                     f.again_at - f.first_at),
         f.context);
  ++requests_;
}

void SweepMachine::Smi(uint8_t sub) {
  StartRequest();
  machine_->ExternalIoWrite(sim::kApmStatusPort, sub, 1);
  machine_->ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  Check();
}

uint8_t SweepMachine::Call(uint8_t code) {
  StartRequest();
  std::optional<uint8_t> r = machine_->MailboxCall(code);
  if (!r) Find("the mailbox callback is gone");
  Check();
  return r.value_or(0);
}

}  // namespace sweep
