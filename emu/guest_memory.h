// The memory of the emulated processor, identity-mapped. Every address
// below kPhysLimit is the simulated machine's physical space, page 0 and
// the addresses above 4 GB included: each access there goes to the
// machine's address space, as the driver's physical accesses do in the
// native engine. The one exception is the firmware's own memory, in two
// parts placed as sim/firmware_placement.h says: the SMM part (page
// tables, descriptor table, service stops, the SMM tables, the SMRAM copy
// with its stack and pool) in the SMRAM the machine reports, and the
// boot-time part (the boot-time tables, the boot-time copy with its stack
// and pool) just past kPhysLimit. Nothing else is mapped.
//
// The boot-time part is mapped only while a boot pass runs (the image's
// entry and its start-up in SMM, which use the boot services). For every
// other run (a software SMI, a mailbox call) it is unmapped, so that no
// address a handler is given reaches it: there it reads as any address
// past the physical space, unmapped memory.
#pragma once

#include <cstdint>

#include "emu/pe_image.h"
#include "sim/firmware_memory.h"
#include "sim/firmware_placement.h"
#include "sim/fw/pool_heap.h"

namespace emu {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kPhysLimit = sim::kPhysicalSpaceLimit;  // the identity-mapped machine space
// What the page tables map: the machine's space and the firmware's memory past it.
constexpr uint64_t kMappedLimit = (sim::kOutsideMemoryEnd + (1ull << 30) - 1) & ~((1ull << 30) - 1);

using sim::FirmwarePart;

// An area of a part of firmware memory.
struct FwArea {
  const char* name;
  FirmwarePart part;
  uint64_t offset, size;
};
namespace area {
constexpr FirmwarePart kSmm = FirmwarePart::Smm, kBoot = FirmwarePart::Boot;
// PML4, one PDPT, one page directory per GB mapped.
constexpr FwArea kPageTables = {"page tables", kSmm, 0x00000, (2 + (kMappedLimit >> 30)) * kPageSize};
constexpr FwArea kGdt = {"descriptor table", kSmm, 0x0B000, 0x1000};
constexpr FwArea kStops = {"service stops", kSmm, sim::kFirmwareStopsOffset, sim::kFirmwareStopsSize};
constexpr FwArea kSmmTables = {"SMM tables", kSmm, sim::kSmmTablesOffset, sim::kSmmTablesSize};
constexpr FwArea kSmramImage = {"SMRAM copy", kSmm, 0x20000, kMaxImageSize};
constexpr FwArea kSmmStack = {"SMM stack", kSmm, 0x41000, 0x10000};  // a guard page below
constexpr FwArea kSmmScratch = {"SMM scratch", kSmm, 0x51000, 0x1000};
constexpr FwArea kSmmPool = {"SMM pool", kSmm, 0x60000, sim::kSmmHeapSize};
constexpr FwArea kBootTables = {"boot-time tables", kBoot, sim::kBootTablesOffset, sim::kBootTablesSize};
constexpr FwArea kBootImage = {"boot-time copy", kBoot, 0x100000, kMaxImageSize};
constexpr FwArea kBootStack = {"boot stack", kBoot, 0x301000, 0x40000};  // a guard page below
constexpr FwArea kBootPool = {"boot pool", kBoot, 0x400000, sim::kBootHeapSize};
constexpr FwArea kAll[] = {kPageTables, kGdt,     kStops,      kSmmTables, kSmramImage, kSmmStack,
                           kSmmScratch, kSmmPool, kBootTables, kBootImage, kBootStack,  kBootPool};

// Each area inside its part, none over the next.
constexpr bool Laid() {
  for (size_t i = 0; i < std::size(kAll); ++i) {
    const FwArea& a = kAll[i];
    if (a.offset % kPageSize != 0 || a.size % kPageSize != 0 || a.offset + a.size > sim::FirmwarePartSize(a.part))
      return false;
    if (i + 1 < std::size(kAll) && kAll[i + 1].part == a.part && a.offset + a.size > kAll[i + 1].offset) return false;
  }
  return true;
}
static_assert(Laid(), "every area lies in its part, in page order");
static_assert(kSmmStack.offset - kPageSize >= kSmramImage.offset + kSmramImage.size &&
                  kBootStack.offset - kPageSize >= kBootImage.offset + kBootImage.size,
              "a guard page below each stack");
}  // namespace area

// Where each part lies in the engine's one host block: the SMM part first.
constexpr uint64_t kFwHostSize = sim::kSmmPartSize + sim::kBootPartSize;
constexpr uint64_t PartHostOffset(FirmwarePart p) { return p == FirmwarePart::Smm ? 0 : sim::kSmmPartSize; }

}  // namespace emu
