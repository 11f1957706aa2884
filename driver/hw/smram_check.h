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

// True when the object the firmware handed over at `object` (an interface
// structure of `size` bytes, or an operation's code, of which the first
// byte is checked) lies wholly in the SMRAM ranges recorded at start-up,
// adjoining ranges counting as one: out of the operating system's reach,
// so that a handler may call through it. False for null, for a range that
// wraps, and whenever SMRAM is not known.
// Caution: outside input (the pointer).
bool ObjectInSmram(const void* object, uint64_t size);
template <typename Operation>
bool OperationInSmram(Operation operation) {
  return ObjectInSmram(reinterpret_cast<const void*>(operation), 1);
}

}  // namespace hw
