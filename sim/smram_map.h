// SMRAM as the machine holds it: the one decoder outside the driver, used by
// the boot report, the fuzzer's oracles, the sweep and the image engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/machine.h"

namespace sim {

enum class SmramSource { LegacySegment, Smrr, AccessService, AccessServiceProcessor };

// [first, last], inclusive, so a range may end at the top of the space.
struct SmramRange {
  uint64_t first = 0, last = 0;
  SmramSource source = SmramSource::LegacySegment;
};

// The SMRR pair's range, as the processor decodes it: only when the
// processor has the pair (IA32_MTRRCAP bit 11) and its mask is valid (bit
// 11). The range runs from the lowest to the highest address the pair
// matches, which is exact for the contiguous masks the pair is meant for.
std::optional<SmramRange> SmrrRange(const std::map<uint32_t, uint64_t>& msrs);

// Every SMRAM range: the legacy segment, the SMRR range when the pair is on,
// and each region of the SMM access service's map at its bus and (where it
// differs) its processor address. The service's regions are SMRAM whether
// the service answers or not; what the driver learns of them is its own
// business.
std::vector<SmramRange> SmramRanges(const std::map<uint32_t, uint64_t>& msrs, const std::vector<SmramRegion>& map);

// The machine's present SMRAM, from its live MSRs.
inline std::vector<SmramRange> SmramRanges(const Machine& m) { return SmramRanges(m.dev().msrs, m.config().smram_map); }

const char* SmramSourceName(SmramSource s);

}  // namespace sim
