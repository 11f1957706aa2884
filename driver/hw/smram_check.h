// The one check every address built from memory or registers that software
// outside SMM can write passes before the driver reads or writes through
// it, so that such an address cannot aim SMM accesses at SMRAM.
#pragma once

#include <stdint.h>

namespace hw {

// Where an address came from. One taken from a 32-bit register or field
// stands for a location below 4 GB: a range that runs past 4 GB from it
// is a wrapped 32-bit address, not a request for memory above. So does a
// table address that the platform places below 4 GB though its field has
// 64 bits (the XSDT's): one at or above 4 GB, which SMM's identity map may
// not cover or the processor may not take (not canonical), is refused.
enum class AddressSource : uint8_t { Wide, Field32 };

// True when [address, address + length) may be accessed: length is not 0,
// the range does not wrap, it ends below 4 GB when it comes from a 32-bit
// source, SMRAM is known, and it overlaps none of the SMRAM ranges recorded
// at start-up. Reads no MSR and calls no service.
// Caution: outside input (address and length).
bool RangeUsable(uint64_t address, uint64_t length, AddressSource source);

}  // namespace hw
