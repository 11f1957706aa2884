// The memory of the emulated processor, identity-mapped. Every address
// below kPhysLimit is the simulated machine's physical space, page 0 and
// the addresses above 4 GB included: each access there goes to the
// machine's address space, as the driver's physical accesses do in the
// native engine. The one exception is the firmware's own memory, kFwSize
// bytes placed in the SMRAM the machine reports (sim/firmware_placement.h):
// page tables, service tables and their stops, the boot-time image copy
// with its stack and pool, and the SMM copy with its stack and pool. Past
// kPhysLimit no page is mapped.
#pragma once

#include <cstdint>

#include "sim/firmware_memory.h"
#include "sim/firmware_placement.h"
#include "sim/fw/pool_heap.h"

namespace emu {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kPhysLimit = sim::kPhysicalSpaceLimit;  // the identity-mapped space
constexpr uint64_t kFwSize = sim::kFirmwareMemorySize;
static_assert(kFwSize % (2ull << 20) == 0, "firmware memory is whole 2 MB pages");

// Offsets into firmware memory.
struct FwArea {
  const char* name;
  uint64_t offset, size;
};
namespace area {
constexpr FwArea kPageTables = {"page tables", 0x000000, 0x10000};
constexpr FwArea kGdt = {"descriptor table", 0x010000, 0x1000};
constexpr FwArea kStops = {"service stops", sim::kFirmwareStopsOffset, sim::kFirmwareStopsSize};
constexpr FwArea kTables = {"firmware tables", sim::kFirmwareTablesOffset, sim::kFirmwareTablesSize};
constexpr FwArea kBootImage = {"boot-time copy", 0x100000, 0x200000};
constexpr FwArea kBootStack = {"boot stack", 0x301000, 0x40000};  // a guard page below
constexpr FwArea kBootPool = {"boot pool", 0x400000, sim::kBootHeapSize};
constexpr FwArea kSmramImage = {"SMRAM copy", 0x800000, 0x200000};
constexpr FwArea kSmmStack = {"SMM stack", 0xA01000, 0x40000};  // a guard page below
constexpr FwArea kSmmScratch = {"SMM scratch", 0xB00000, 0x1000};
constexpr FwArea kSmmPool = {"SMM pool", 0xC00000, sim::kSmmHeapSize};
}  // namespace area
static_assert(area::kSmmPool.offset + area::kSmmPool.size <= kFwSize, "every area lies in firmware memory");
static_assert(area::kBootPool.offset + area::kBootPool.size <= area::kSmramImage.offset,
              "the boot pool, sized by the firmware core, ends below the SMRAM copy");

}  // namespace emu
