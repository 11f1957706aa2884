#include "hw/smram_record.h"

#include "state/driver_state.h"
#include "platform/cpu.h"

namespace hw {

namespace {

constexpr uint64_t kLow32Bits = 0xFFFFFFFF;

// Adds [first, last] unless a recorded range already holds it. The record
// has room for every range start-up adds (kSmramRangeMax); should it ever
// be full, the range is not dropped silently: false, and SMRAM counts as
// unknown.
bool Add(SmramState& s, uint64_t first, uint64_t last) {
  for (unsigned i = 0; i < s.count && i < kSmramRangeMax; ++i)
    if (s.ranges[i].first <= first && last <= s.ranges[i].last) return true;
  if (s.count >= kSmramRangeMax) return false;
  s.ranges[s.count] = {first, last};
  ++s.count;
  return true;
}

// The SMRR pair matches every address whose masked bits equal the base's;
// the range recorded runs from the lowest to the highest such address, which
// is exact for the contiguous masks the pair is meant to hold.
bool RecordSmrr(SmramState& s, bool* whole) {
  if ((cpu::ReadMsr(kMsrMtrrCap) & kMtrrCapSmrr) == 0) return false;
  uint64_t mask = cpu::ReadMsr(kMsrSmrrPhysMask);
  if ((mask & kSmrrValid) == 0) return false;
  mask &= kSmrrAddressBits;
  uint64_t first = cpu::ReadMsr(kMsrSmrrPhysBase) & mask;
  *whole = Add(s, first, first | (~mask & kLow32Bits)) && *whole;
  return true;
}

// [start, start + span], ended at the top of the address space when it
// would wrap.
bool AddSpan(SmramState& s, uint64_t start, uint64_t span) {
  uint64_t last = start + span;
  if (last < start) last = ~0ULL;
  return Add(s, start, last);
}

// Adds the service's ranges; *gave tells whether it reported any. False
// when its answer cannot be recorded whole.
bool RecordService(SmramState& s, EFI_SMM_ACCESS_PROTOCOL* access, bool* gave) {
  *gave = false;
  if (access == nullptr || access->GetCapabilities == nullptr) return true;
  EFI_SMRAM_DESCRIPTOR map[kSmramDescriptorMax] = {};
  UINTN size = sizeof map;
  EFI_STATUS status = access->GetCapabilities(access, &size, map);
  if (status == EFI_BUFFER_TOO_SMALL) return false;
  if (EfiError(status)) return true;
  if (size > sizeof map || size % sizeof map[0] != 0) return false;
  UINTN count = size / sizeof map[0];
  for (unsigned i = 0; i < count && i < kSmramDescriptorMax; ++i) {
    const EFI_SMRAM_DESCRIPTOR& d = map[i];
    if (d.PhysicalSize == 0) continue;
    uint64_t span = d.PhysicalSize - 1;
    // The processor may see the region at another address than the bus
    // does; either address reaches it.
    if (!AddSpan(s, d.PhysicalStart, span) || !AddSpan(s, d.CpuStart, span)) return false;
    *gave = true;
  }
  return true;
}

}  // namespace

void RecordSmram(EFI_SMM_ACCESS_PROTOCOL* access) {
  SmramState& s = gDriver.smram;
  s = {};
  bool whole = true;
  bool smrr = RecordSmrr(s, &whole);
  whole = Add(s, kLegacySmramFirst, kLegacySmramLast) && whole;
  bool fromService = false;
  whole = RecordService(s, access, &fromService) && whole;
  s.known = (whole && (smrr || fromService)) ? 1 : 0;
}

}  // namespace hw
