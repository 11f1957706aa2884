#include "hw/smram_check.h"

#include "platform/cpu.h"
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

bool ObjectInSmram(const void* object, uint64_t size) {
  const SmramState& s = gDriver.smram;
  uint64_t next = cpu::PhysicalAddressOf(object);
  uint64_t last = next + (size - 1);
  if (object == nullptr || s.known == 0 || size == 0 || last < next) return false;
  // Each pass moves next past the range that holds it, so no range is
  // passed twice and the ranges' count bounds the passes.
  for (unsigned pass = 0; pass < s.count && pass < kSmramRangeMax; ++pass) {
    const SmramRange* holding = nullptr;
    for (unsigned i = 0; i < s.count && i < kSmramRangeMax; ++i)
      if (s.ranges[i].first <= next && next <= s.ranges[i].last) holding = &s.ranges[i];
    if (holding == nullptr) return false;
    if (last <= holding->last) return true;
    next = holding->last + 1;
  }
  return false;
}

}  // namespace hw
