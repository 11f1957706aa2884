#include "hw/smram_range.h"

#include "platform/cpu.h"

namespace hw {

namespace {

// SMRR decodes physical address bits 31..12 only, and only below 4 GB.
bool InRange(uint64_t address, uint64_t base, uint64_t mask) {
  return (address >> 32) == 0 && (address & mask) == (base & mask);
}

}  // namespace

bool OutsideSmram(uint64_t address, uint64_t size) {
  if (size == 0 || size > kSmramCheckMaxSize) return false;
  if ((cpu::ReadMsr(kMsrMtrrCap) & kMtrrCapSmrr) == 0) return true;
  uint64_t mask = cpu::ReadMsr(kMsrSmrrPhysMask);
  if ((mask & kSmrrValid) == 0) return true;
  mask &= kSmrrAddressBits;
  uint64_t base = cpu::ReadMsr(kMsrSmrrPhysBase) & kSmrrAddressBits;
  uint64_t last = address + size - 1;
  if (last < address) return false;  // wraps the address space
  return !InRange(address, base, mask) && !InRange(last, base, mask);
}

}  // namespace hw
