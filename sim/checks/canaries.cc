// The canaries check: RAM outside the writable map holds what it held.
// After a boot the gaps between the blocks and tables get a pattern no
// table or block holds (in the RAM the options name), so that a stray
// write of any value shows; every run is then judged page by page on the
// pages written during it, writes the driver made and writes made for it
// (by a firmware service) alike. What changes between runs is the outside
// world's doing and is what the next run is held to.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "sim/checks/checks.h"

namespace sim::checks {

uint8_t CanaryAt(uint64_t address) {
  uint64_t x = address * 0x9E3779B97F4A7C15ULL;
  return static_cast<uint8_t>((x >> 56) | 0x01);
}

namespace {

constexpr uint64_t kPage = 4096;

class CanariesCheck : public Check {
 public:
  explicit CanariesCheck(CanaryFill fill) : Check("canaries", kNoAccesses), fill_(fill) {}

  // A boot starts on RAM a power-on laid out anew, which it fills: it is
  // judged by its accesses (the addresses check), and the RAM it leaves is
  // what the runs after it are held to (Booted).
  void BeforeRun(CheckSet& s, const RunInfo& run) override {
    if (run.kind == RunKind::Boot) return;
    if (!SameLayout(s.m())) return TakeAll(s.m());
    ForEachChangedPage(s.m(), [&](size_t region, uint64_t at, uint64_t n, const uint8_t* now) {
      std::memcpy(held_[region].data() + at, now + at, n);
    });
  }

  void AfterRun(CheckSet& s, const RunInfo& run) override {
    if (run.kind != RunKind::Boot) Judge(s);
  }
  void CheckNow(CheckSet& s) override { Judge(s); }

  void Booted(CheckSet& s) override {
    PlaceCanaries(s);
    TakeAll(s.m());
  }

 private:
  // Calls fn for every page changed since the last ForgetChanges, then
  // forgets the changes.
  template <typename Fn>
  void ForEachChangedPage(Machine& m, Fn fn) {
    const std::vector<AddressSpace::Region>& regions = m.memory().regions();
    for (size_t i = 0; i < bases_.size(); ++i) {
      const AddressSpace::Region& r = regions[index_[i]];
      // In address order, so that the first change named is the lowest.
      pages_.assign(r.changed_pages.begin(), r.changed_pages.end());
      std::sort(pages_.begin(), pages_.end());
      for (uint32_t page : pages_) fn(i, page * kPage, std::min(kPage, r.size - page * kPage), r.ram.data());
    }
    m.memory().ForgetChanges();
  }

  bool SameLayout(Machine& m) const {
    const std::vector<AddressSpace::Region>& regions = m.memory().regions();
    for (size_t i = 0; i < bases_.size(); ++i)
      if (index_[i] >= regions.size() || regions[index_[i]].base != bases_[i] ||
          regions[index_[i]].ram.size() != held_[i].size())
        return false;
    return !bases_.empty();
  }

  // Every RAM region as it is now (into the copies kept from the last
  // time, a power-on laying the same regions out again).
  void TakeAll(Machine& m) {
    bases_.clear();
    index_.clear();
    size_t n = 0;
    const std::vector<AddressSpace::Region>& regions = m.memory().regions();
    for (size_t i = 0; i < regions.size(); ++i) {
      if (regions[i].ops != nullptr || regions[i].ram.empty()) continue;
      bases_.push_back(regions[i].base);
      index_.push_back(i);
      if (held_.size() <= n) held_.emplace_back();
      // Copied with memcpy: a sanitizer build's memmove, which assign
      // reaches, goes byte by byte.
      std::vector<uint8_t>& held = held_[n++];
      held.resize(regions[i].ram.size());
      std::memcpy(held.data(), regions[i].ram.data(), held.size());
    }
    held_.resize(n);
    m.memory().ForgetChanges();
  }

  void Judge(CheckSet& s) {
    if (!SameLayout(s.m())) return TakeAll(s.m());
    bool reported = s.FoundInRun("addresses");  // a stray write named there is not named again
    ForEachChangedPage(s.m(), [&](size_t region, uint64_t at, uint64_t n, const uint8_t* now) {
      uint8_t* held = held_[region].data();
      if (!reported && std::memcmp(now + at, held + at, n) != 0)
        reported = Compare(s, bases_[region], at, n, now, held);
      std::memcpy(held + at, now + at, n);  // what this run left is what the next is held to
    });
  }

  // The first byte of the page that changed outside the writable map, named; true when one did.
  bool Compare(CheckSet& s, uint64_t base, uint64_t at, uint64_t n, const uint8_t* now, const uint8_t* held) {
    for (uint64_t i = at; i < at + n; ++i) {
      if (now[i] == held[i]) continue;
      uint64_t a = base + i;
      auto holds = [&](const Region& r) { return r.Holds(a); };
      const std::vector<Region>& map = s.Writable();
      if (std::any_of(map.begin(), map.end(), holds)) continue;
      const std::vector<Region>& again = s.WritableAgain();
      if (std::any_of(again.begin(), again.end(), holds)) continue;
      bool canary = std::any_of(canaries_.begin(), canaries_.end(), holds) && held[i] == CanaryAt(a);
      if (canary)
        s.Find(*this, fmt::format("canary at 0x{:x} ({}) changed to 0x{:02x}", a, RegionName(s.m(), a), now[i]));
      else
        s.Find(*this, fmt::format("RAM at 0x{:x} ({}) changed to 0x{:02x} (was 0x{:02x}) outside every documented "
                                  "region",
                                  a, RegionName(s.m(), a), now[i], held[i]));
      return true;
    }
    return false;
  }

  // The gaps of the chosen RAM between what the blocks, tables and the
  // outside world's structures hold.
  void PlaceCanaries(CheckSet& s) {
    canaries_.clear();
    if (fill_ == CanaryFill::None) return;
    Machine& m = s.m();
    std::vector<Region> held = OccupiedRegions(m);
    held.insert(held.end(), s.allowed().begin(), s.allowed().end());
    std::sort(held.begin(), held.end(), [](const Region& a, const Region& b) { return a.first < b.first; });
    for (const RamRegionConfig& ram : m.config().ram) {
      if (ram.size == 0) continue;
      uint64_t first = ram.base, last = ram.base + ram.size - 1;
      bool holds_any = std::any_of(held.begin(), held.end(), [&](const Region& h) { return h.Overlaps(first, last); });
      if (fill_ == CanaryFill::OccupiedRegions && !holds_any) continue;
      uint64_t at = first;
      for (const Region& h : held) {
        if (!h.Overlaps(first, last)) continue;
        if (h.first > at) canaries_.push_back({at, h.first - 1, ram.name});
        at = std::max(at, h.last + 1);
      }
      if (at <= last) canaries_.push_back({at, last, ram.name});
    }
    for (const Region& c : canaries_) {
      uint8_t* p = m.memory().RamPointer(c.first, c.last - c.first + 1);
      const uint8_t* pattern = Pattern(m, c.first);
      if (p != nullptr && pattern != nullptr) std::memcpy(p, pattern, c.last - c.first + 1);
    }
  }

  // The pattern from address to the end of its RAM region, made once a
  // region: a boot fills and a run compares spans of it.
  const uint8_t* Pattern(Machine& m, uint64_t address) {
    for (const RamRegionConfig& ram : m.config().ram) {
      if (address - ram.base >= ram.size) continue;
      auto it = std::find_if(patterns_.begin(), patterns_.end(),
                             [&](const auto& p) { return p.first.first == ram.base && p.second.size() == ram.size; });
      if (it == patterns_.end()) {
        std::vector<uint8_t> pattern(ram.size);
        for (uint64_t i = 0; i < ram.size; ++i) pattern[i] = CanaryAt(ram.base + i);
        patterns_.push_back({{ram.base, ram.size}, std::move(pattern)});
        it = patterns_.end() - 1;
      }
      return it->second.data() + (address - ram.base);
    }
    return nullptr;
  }

  CanaryFill fill_;
  std::vector<Region> canaries_;
  std::vector<std::pair<std::pair<uint64_t, uint64_t>, std::vector<uint8_t>>> patterns_;
  // RAM as it must read outside the writable map, region by region.
  std::vector<uint64_t> bases_;
  std::vector<size_t> index_;  // in the address space's regions
  std::vector<std::vector<uint8_t>> held_;
  std::vector<uint32_t> pages_;  // the changed pages of one region, sorted
};

}  // namespace

std::unique_ptr<Check> MakeCanariesCheck(CanaryFill fill) { return std::make_unique<CanariesCheck>(fill); }

}  // namespace sim::checks
