// Where the firmware keeps its own memory on a machine (sim/firmware_memory.h):
// the image engine's page tables, service tables and stops, both image
// copies with their stacks and pools, and the native engine's stand-in
// addresses for its host tables, so that both engines put the firmware's
// objects on the same side of the driver's SMRAM check, and no address a
// handler can be given leads to the engine's own memory (the boot-time part
// is mapped only for the boot passes, emu/guest_memory.h).
//
// The SMM part goes inside the SMRAM the machine reports, which the
// driver's SMRAM check keeps every address from outside SMM away from, as
// real firmware keeps its SMM core in TSEG: preferably where the machine
// has nothing of its own, else over what it has there (RAM a script made
// SMRAM), which the processor then does not see in SMM. The boot-time part
// goes past the machine's physical space, kPhysicalSpaceLimit, where the
// machine has no RAM or device. When the SMRAM has no room, the SMM part
// goes there too, above the boot-time part: its services then lie outside
// SMRAM, and the driver treats them as absent.
#pragma once

#include <array>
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

// The machine's physical space, identity-mapped for the image engine:
// 0..8 GB. The firmware's memory outside SMRAM lies just past it.
constexpr uint64_t kPhysicalSpaceLimit = 8ull << 30;
constexpr uint64_t kOutsideMemoryBase = kPhysicalSpaceLimit;
constexpr uint64_t kOutsideMemoryEnd = kOutsideMemoryBase + kBootPartSize + kSmmPartSize;

// The base of each part, by FirmwarePart.
using FirmwarePlacement = std::array<uint64_t, kFirmwarePartCount>;

// The SMM part: the highest page-aligned window below 4 GB within one span
// of `smram`, one clear of `taken` (the machine's map) before one over it;
// else past the boot-time part. The boot-time part at kOutsideMemoryBase.
// False, with *error saying why, when the machine's map reaches the space
// past kPhysicalSpaceLimit that the parts outside SMRAM need.
bool PlaceFirmwareMemory(const std::vector<Span>& smram, const std::vector<Span>& taken, FirmwarePlacement* at,
                         std::string* error);

// The same for the machine as it stands (its physical map is taken).
bool PlaceFirmwareMemory(Machine& m, FirmwarePlacement* at, std::string* error);

}  // namespace sim
