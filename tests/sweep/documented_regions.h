// Where the driver may write and what the sweep leaves alone, read from
// the machine as it stands: the shared blocks' documented fields, the
// tables SetupData leads to, the register blocks the BARs place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sweep/sweep_machine.h"

namespace sweep {

// The bytes the driver may write now: the mailbox's region map, the
// SetupData fields the driver owns or reads, the OS level year, the
// graphics request fields, every ACPI table reachable from SetupData with
// room for one more list entry (the DSDT as long as the image that may
// replace it), and the registers the USB step and the network option write
// through their BARs.
std::vector<Region> DocumentedRegions(sim::Machine& m);

// The blocks and tables as a whole, which are not canaries: the three
// shared blocks, the graphics operation region, the ACPI tables and the
// SMBIOS entry point and structure table.
std::vector<Region> OccupiedRegions(sim::Machine& m);

// A name for an address in messages: "mailbox M[860]", "SetupData[603]",
// "RSDT +0x24", or the RAM region and offset.
std::string RegionName(sim::Machine& m, uint64_t address);

}  // namespace sweep
