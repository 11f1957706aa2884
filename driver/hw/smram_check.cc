#include "hw/smram_check.h"

#include "state/driver_state.h"

namespace hw {

namespace {

constexpr uint64_t kLast32BitAddress = 0xFFFFFFFF;

}  // namespace

bool RangeUsable(uint64_t address, uint64_t length, AddressSource source) {
  const SmramState& s = gDriver.smram;
  if (s.known == 0 || length == 0) return false;
  uint64_t last = address + (length - 1);
  if (last < address) return false;  // wraps the address space
  if (source == AddressSource::Field32 && last > kLast32BitAddress) return false;
  for (unsigned i = 0; i < s.count && i < kSmramRangeMax; ++i)
    if (address <= s.ranges[i].last && s.ranges[i].first <= last) return false;
  return true;
}

}  // namespace hw
