// Where the firmware keeps its own memory on a machine: the image engine's
// page tables, service tables and stops, both image copies with their
// stacks and pools, and the native engine's stand-in addresses for its host
// tables, so that both engines put the firmware's objects on the same side
// of the driver's SMRAM check, and no address the driver can be given leads
// there. First choice: inside the
// SMRAM the machine reports, which the driver's SMRAM check keeps every
// address from outside SMM away from, as real firmware keeps its own. When
// that SMRAM has no room, above 4 GB: every address the driver takes from
// outside SMM is a 32-bit one, checked to end below 4 GB. Either way clear
// of every range of the machine's physical map, so that no address of the
// machine's own leads there either.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/firmware_memory.h"
#include "sim/machine.h"

namespace sim {

using Span = std::pair<uint64_t, uint64_t>;  // [first, last]

// SMRAM as the machine reports it to the driver's start-up, merged into
// disjoint spans: the legacy segment, the SMRR range when the pair is in
// force, and the SMM access service's regions (both addresses of each)
// when the service answers them whole.
std::vector<Span> ReportedSmram(const Machine& m);

// The window of `size` bytes, 2 MB-aligned and overlapping no span of
// `taken`: the highest below 4 GB within one span of `smram`, else the
// highest in [4 GB, limit). False, with *error saying why, when neither is
// there.
bool PlaceFirmwareMemory(const std::vector<Span>& smram, const std::vector<Span>& taken, uint64_t size, uint64_t limit,
                         uint64_t* base, std::string* error);

// The identity-mapped physical space the firmware memory can be placed in:
// 0..8 GB.
constexpr uint64_t kPhysicalSpaceLimit = 8ull << 30;

// The same for the machine as it stands (its physical map is taken): the
// kFirmwareMemorySize bytes of sim/firmware_memory.h, below
// kPhysicalSpaceLimit.
bool PlaceFirmwareMemory(Machine& m, uint64_t* base, std::string* error);

// Where the firmware memory of the machine as it stands lies; 0 when it
// cannot be placed.
uint64_t FirmwareMemoryBase(Machine& m);

// Inside firmware memory at base, where the firmware's tables (interfaces,
// system tables) and the entry points of its operations lie: the image
// engine keeps them there, and the native engine's stand-in addresses for
// its host tables and service functions follow the same areas.
constexpr uint64_t kFirmwareStopsOffset = 0x020000, kFirmwareStopsSize = 0x1000;
constexpr uint64_t kFirmwareTablesOffset = 0x030000, kFirmwareTablesSize = 0xD0000;

}  // namespace sim
