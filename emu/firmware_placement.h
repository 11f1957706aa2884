// Where the image engine keeps its own memory (page tables, service tables
// and stops, both image copies with their stacks and pools), so that no
// address the driver can be given leads there. First choice: inside the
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

#include "sim/machine.h"

namespace emu {

using Span = std::pair<uint64_t, uint64_t>;  // [first, last]

// SMRAM as the machine reports it to the driver's start-up, merged into
// disjoint spans: the legacy segment, the SMRR range when the pair is in
// force, and the SMM access service's regions (both addresses of each)
// when the service answers them whole.
std::vector<Span> ReportedSmram(const sim::Machine& m);

// The window of `size` bytes, 2 MB-aligned and overlapping no span of
// `taken`: the highest below 4 GB within one span of `smram`, else the
// highest in [4 GB, limit). False, with *error saying why, when neither is
// there.
bool PlaceFirmwareMemory(const std::vector<Span>& smram, const std::vector<Span>& taken, uint64_t size, uint64_t limit,
                         uint64_t* base, std::string* error);

// The same for the machine as it stands (its physical map is taken).
bool PlaceFirmwareMemory(sim::Machine& m, uint64_t size, uint64_t limit, uint64_t* base, std::string* error);

}  // namespace emu
