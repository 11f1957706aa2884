// SMRAM of the default machine, and the part of it the firmware keeps for
// its own structures: its upper half. An engine that needs physical memory
// for the firmware's objects (page tables, service tables, the image
// copies with their stacks and pools) places them in the SMRAM the machine
// reports (sim/firmware_placement.h), so that every other physical address
// answers as the machine model says. The driver's SMRAM check keeps outside
// input away from it; from outside, SMRAM reads as unmapped memory.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint64_t kSmramBase = 0x02000000;  // the SMRR pair and the SMM access service report it
constexpr uint64_t kSmramSize = 0x02000000;
constexpr uint64_t kFirmwareMemoryBase = 0x03000000;
constexpr uint64_t kFirmwareMemorySize = 0x01000000;
static_assert(kFirmwareMemoryBase >= kSmramBase && kFirmwareMemoryBase + kFirmwareMemorySize <= kSmramBase + kSmramSize,
              "the firmware's memory lies in SMRAM");

}  // namespace sim
