// What the driver knows of SMRAM, recorded once by the in-SMM start-up pass
// and read by the range check of every address that comes from outside SMM.
#pragma once

#include <stdint.h>

// Descriptors asked of the SMM access service at most, and the ranges kept:
// the SMRR range, the legacy segment and two for each descriptor (its
// physical and its processor address), so a whole answer always fits.
constexpr unsigned kSmramDescriptorMax = 4;
constexpr unsigned kSmramRangeMax = 2 + 2 * kSmramDescriptorMax;

struct SmramRange {
  uint64_t first, last;  // inclusive, so a range may end at the top of the address space
};

struct SmramState {
  // 1 when the SMRR pair or the SMM access service gave at least one range
  // and nothing they answered had to be dropped; otherwise every range from
  // outside is refused.
  uint8_t known;
  uint8_t count;  // entries of ranges in use, at most kSmramRangeMax
  SmramRange ranges[kSmramRangeMax];
};
