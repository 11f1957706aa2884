// The machine's model-specific registers that describe SMRAM: the SMRR pair
// and the capability bit that says the processor has one.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t kMsrMtrrCap = 0xFE;
constexpr uint64_t kMtrrCapSmrr = uint64_t{1} << 11;  // the processor has an SMRR pair
constexpr uint32_t kMsrSmrrPhysBase = 0x1F2;
constexpr uint32_t kMsrSmrrPhysMask = 0x1F3;
constexpr uint64_t kSmrrValid = uint64_t{1} << 11;  // in the mask register
constexpr uint64_t kSmrrAddressBits = 0xFFFFF000;   // bits 12..31 of base and mask

// The legacy SMRAM segment, SMRAM on every machine of this kind.
constexpr uint64_t kLegacySmramFirst = 0xA0000;
constexpr uint64_t kLegacySmramLast = 0xBFFFF;

}  // namespace sim
