/*
 * Lists the SMRAM ranges that follow from a set of MSR values and the access service's region map.
 * The ranges come out in the order they are found, neither sorted nor merged, so they may overlap.
 */
#include "sim/smram_map.h"

#include "sim/devices/msr_regs.h"

namespace sim {

namespace {

// An MSR missing from the map reads as 0, so without a capability value there is no SMRR range.
uint64_t Msr(const std::map<uint32_t, uint64_t>& msrs, uint32_t index) {
  auto it = msrs.find(index);
  return it == msrs.end() ? 0 : it->second;
}

// [start, start + size - 1], ended at the top of the space when it would wrap.
SmramRange Span(uint64_t start, uint64_t size, SmramSource source) {
  // Size must not be 0, which would give start - 1; SmramRanges skips such regions. Start
  // 0xFFFFFFFFFFFFF000 with size 0x2000 wraps to 0xFFF and is cut to the top.
  uint64_t last = start + (size - 1);
  if (last < start) last = ~uint64_t{0};
  return {start, last, source};
}

}  // namespace

std::optional<SmramRange> SmrrRange(const std::map<uint32_t, uint64_t>& msrs) {
  if ((Msr(msrs, kMsrMtrrCap) & kMtrrCapSmrr) == 0) return std::nullopt;
  uint64_t mask = Msr(msrs, kMsrSmrrPhysMask);
  if ((mask & kSmrrValid) == 0) return std::nullopt;
  mask &= kSmrrAddressBits;
  // Base 0x7F000000 with mask 0xFF800000 gives 0x7F000000 to 0x7F7FFFFF. The inverted mask is cut
  // to 32 bits, or the end would run far above 4 GB.
  uint64_t first = Msr(msrs, kMsrSmrrPhysBase) & mask;
  return SmramRange{first, first | (~mask & 0xFFFFFFFF), SmramSource::Smrr};
}

std::vector<SmramRange> SmramRanges(const std::map<uint32_t, uint64_t>& msrs, const std::vector<SmramRegion>& map) {
  std::vector<SmramRange> out = {{kLegacySmramFirst, kLegacySmramLast, SmramSource::LegacySegment}};
  if (auto smrr = SmrrRange(msrs)) out.push_back(*smrr);
  for (const SmramRegion& r : map) {
    if (r.size == 0) continue;
    out.push_back(Span(r.physical_start, r.size, SmramSource::AccessService));
    if (r.cpu_start != r.physical_start) out.push_back(Span(r.cpu_start, r.size, SmramSource::AccessServiceProcessor));
  }
  return out;
}

const char* SmramSourceName(SmramSource s) {
  switch (s) {
    case SmramSource::LegacySegment: return "legacy SMRAM segment";
    case SmramSource::Smrr: return "SMRR range";
    case SmramSource::AccessService: return "SMM access service range";
    case SmramSource::AccessServiceProcessor: return "SMM access service range (processor address)";
  }
  return "SMRAM";
}

}  // namespace sim
