// SMRAM of the default machine, and the firmware's own memory, in the two
// parts real firmware keeps: the SMM part (the SMM services' tables and
// entry points, the SMRAM copy of the image with its stack and pool, and
// the processor's page tables) inside the SMRAM the machine reports, as the
// SMM core keeps its own in TSEG; and the boot-time part (the boot-services
// and system tables, the handle database, the boot-time copy with its stack
// and pool) outside SMRAM and past the machine's physical space, which the
// image engine maps only while a boot pass runs (emu/guest_memory.h), so
// that no address a handler is given leads there. An engine that
// needs physical memory for the firmware's objects places the parts as
// sim/firmware_placement.h says, so that every other physical address
// answers as the machine model says. The driver's SMRAM check keeps outside
// input away from the SMM part; from outside, SMRAM reads as unmapped memory.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint64_t kSmramBase = 0x02000000;  // the SMRR pair and the SMM access service report it
constexpr uint64_t kSmramSize = 0x02000000;

enum class FirmwarePart : uint8_t { Smm, Boot, Count };
constexpr int kFirmwarePartCount = static_cast<int>(FirmwarePart::Count);

// Small enough for an SMRAM of 1 MB with room to spare: what the image
// engine's SMM side takes (see emu/guest_memory.h), in whole pages.
constexpr uint64_t kSmmPartSize = 0x80000;    // 512 KB
constexpr uint64_t kBootPartSize = 0x800000;  // 8 MB
constexpr uint64_t FirmwarePartSize(FirmwarePart p) { return p == FirmwarePart::Smm ? kSmmPartSize : kBootPartSize; }

// Where the default machine has the SMM part: the top of its SMRAM.
constexpr uint64_t kDefaultSmmPartBase = kSmramBase + kSmramSize - kSmmPartSize;

// Inside each part, where the firmware's tables (interfaces, system tables)
// lie, and inside the SMM part the entry points of its operations: the
// image engine keeps them there, and the native engine's stand-in addresses
// for its host tables and service functions follow the same areas.
constexpr uint64_t kFirmwareStopsOffset = 0x0C000, kFirmwareStopsSize = 0x1000;  // SMM part
constexpr uint64_t kSmmTablesOffset = 0x10000, kSmmTablesSize = 0x4000;
constexpr uint64_t kBootTablesOffset = 0x000000, kBootTablesSize = 0xD0000;
constexpr uint64_t FirmwareTablesOffset(FirmwarePart p) {
  return p == FirmwarePart::Smm ? kSmmTablesOffset : kBootTablesOffset;
}

}  // namespace sim
