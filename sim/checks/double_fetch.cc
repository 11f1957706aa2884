#include "sim/checks/double_fetch.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/checks/check_set.h"
#include "sim/checks/refetch_exceptions.h"

namespace sim::checks {

namespace {

// The accesses of one run the oracle is given: a run that reads more of
// the watched RAM than this (a table copy of megabytes, say) is judged on
// its first accesses; the wait bounds judge its length.
constexpr uint64_t kMaxLoggedAccesses = 1 << 20;

}  // namespace

DoubleFetchCheck::DoubleFetchCheck(Machine& m)
    : Check("double-fetch", kMemoryAccesses),
      watched_(OsWritableMemory(m)),
      oracle_(m, watched_, RefetchExceptions(m), FetchFeed::Owner) {}

void DoubleFetchCheck::BeforeRun(CheckSet& s, const RunInfo&) {
  watched_ = OsWritableMemory(s.m());
  logged_ = 0;
}

void DoubleFetchCheck::Access(CheckSet& s, AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t,
                              uint64_t) {
  uint64_t last = address + (size - 1);
  if (last < address || logged_ >= kMaxLoggedAccesses) return;
  if (std::none_of(watched_.begin(), watched_.end(),
                   [&](const MemRange& r) { return address <= r.last && r.first <= last; }))
    return;
  ++logged_;
  oracle_.Note({kind, address, size, value, s.m().run_serial()}, kind == AccessKind::MemWrite);
}

void DoubleFetchCheck::AfterRun(CheckSet& s, const RunInfo&) {
  for (const Refetch& f : oracle_.Take())
    s.Find(*this, fmt::format("0x{:x} ({}) read again{}, {} accesses after the first read{}", f.address,
                              RegionName(s.m(), f.address), f.written_between ? " after the driver wrote it" : "",
                              f.again_at - f.first_at, f.context == s.run().label ? "" : " in " + f.context));
}

}  // namespace sim::checks
