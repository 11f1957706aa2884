// The SMRAM range the processor itself protects, from its SMRR register
// pair. Addresses the driver takes from registers that software outside SMM
// can rewrite (device BARs) are checked against it before SMM code writes
// through them, so that such a register cannot aim those writes at SMRAM.
#pragma once

#include <stdint.h>

namespace hw {

constexpr uint32_t kMsrMtrrCap = 0xFE;
constexpr uint64_t kMtrrCapSmrr = 1ULL << 11;  // the SMRR pair exists
constexpr uint32_t kMsrSmrrPhysBase = 0x1F2;
constexpr uint32_t kMsrSmrrPhysMask = 0x1F3;
constexpr uint64_t kSmrrValid = 1ULL << 11;        // in the mask MSR
constexpr uint64_t kSmrrAddressBits = 0xFFFFF000;  // bits 31..12 of both MSRs
constexpr uint64_t kSmramCheckMaxSize = 0x1000;

// True when no byte of [address, address + size) lies in the SMRR range.
// Without an SMRR pair, or with it not enabled, no range is known and the
// answer is true. Sizes of 0 or above 4 KB answer false: only the first and
// last bytes are compared, which covers an access no larger than the
// range's 4 KB granule.
bool OutsideSmram(uint64_t address, uint64_t size);

}  // namespace hw
