// The addresses check: every memory access of the driver, at any width,
// against SMRAM (as the machine decodes it), against what is mapped or
// aimed, and each write to RAM against the writable map.
#include <fmt/format.h>

#include <algorithm>

#include "sim/checks/aimed_ranges.h"
#include "sim/checks/checks.h"
#include "sim/fetch_oracle.h"

namespace sim::checks {

namespace {

class AddressesCheck : public Check {
 public:
  AddressesCheck() : Check("addresses", kMemoryAccesses) {}

  // Where the driver was aimed counts from the driver's start on: it may
  // keep an address it was given (at boot, say) after the outside world
  // moved it.
  void Reset(CheckSet& s) override {
    aimed_.clear();
    Aim(AimedRanges(s.m(), WalkAcpiTables(s.m())));
  }

  void BeforeRun(CheckSet& s, const RunInfo&) override {
    smram_ = SmramRegions(s.m());
    ram_ = OsWritableMemory(s.m());
    Aim(AimedRanges(s.m(), s.tables_before()));
  }

  // The first bad access of a run is named: those after it (a loop over a
  // stray range, a handler run twice) add nothing.
  void Access(CheckSet& s, AccessKind kind, uint64_t address, unsigned size, uint64_t, uint64_t, uint64_t) override {
    if (s.FoundInRun(name())) return;
    const char* what = kind == AccessKind::MemRead ? "read" : "write";
    uint64_t last = address + (size - 1);
    bool wraps = last < address;
    std::string smram;
    for (const Region& r : smram_)
      if (wraps || r.Overlaps(address, last))
        smram += fmt::format("{}{} of {} bytes at 0x{:x} touches the {}", smram.empty() ? "" : "; ", what, size,
                             address, r.name);
    if (!smram.empty()) return s.Find(*this, smram);
    if (wraps || !s.m().memory().IsMapped(address, size)) {
      if (Aimed(address, size)) return;
      Aim(AimedRanges(s.m(), s.tables_before()));  // moved during the run
      if (!Aimed(address, size))
        s.Find(*this, fmt::format("{} of {} bytes at 0x{:x} where nothing is mapped and nothing aimed the driver", what,
                                  size, address));
      return;
    }
    if (kind == AccessKind::MemWrite && InRam(address)) CheckWrite(s, address, last, size);
  }

 private:
  bool InRam(uint64_t address) const {
    return std::any_of(ram_.begin(), ram_.end(), [&](const MemRange& r) { return r.Holds(address); });
  }

  bool Writable(const std::vector<Region>& map, uint64_t b) {
    if (last_writable_ < map.size() && map[last_writable_].Holds(b)) return true;  // a run of writes stays in one
    auto it = std::find_if(map.begin(), map.end(), [&](const Region& r) { return r.Holds(b); });
    if (it == map.end()) return false;
    last_writable_ = it - map.begin();
    return true;
  }

  void CheckWrite(CheckSet& s, uint64_t address, uint64_t last, unsigned size) {
    for (uint64_t b = address; b <= last; ++b) {
      if (Writable(s.Writable(), b) || Writable(s.WritableAgain(), b)) continue;
      s.Find(*this, fmt::format("write of {} bytes at 0x{:x} ({}) lies outside every documented region", size, address,
                                RegionName(s.m(), address)));
      return;
    }
  }

  void Aim(const std::vector<Span>& ranges) {
    for (const Span& r : ranges)
      if (std::none_of(aimed_.begin(), aimed_.end(),
                       [&](const Span& a) { return a.base == r.base && a.size == r.size; }))
        aimed_.push_back(r);
  }

  bool Aimed(uint64_t address, unsigned size) {
    if (address + size < address) return false;
    auto holds = [&](const Span& r) { return address >= r.base && address + size <= r.base + r.size; };
    if (last_aimed_ < aimed_.size() && holds(aimed_[last_aimed_])) return true;
    auto it = std::find_if(aimed_.begin(), aimed_.end(), holds);
    if (it == aimed_.end()) return false;
    last_aimed_ = it - aimed_.begin();
    return true;
  }

  std::vector<Region> smram_;
  std::vector<MemRange> ram_;
  std::vector<Span> aimed_;
  size_t last_aimed_ = 0, last_writable_ = 0;
};

}  // namespace

std::unique_ptr<Check> MakeAddressesCheck() { return std::make_unique<AddressesCheck>(); }

}  // namespace sim::checks
