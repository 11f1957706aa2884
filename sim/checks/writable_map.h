// Where the driver may write and what the checks leave alone, read from
// the machine as it stands: the shared blocks' documented fields, the
// tables SetupData leads to, the register blocks the BARs place. The one
// map every check and every harness judges the driver's writes by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"

namespace sim::checks {

struct Region {
  uint64_t first, last;  // inclusive
  std::string name;
  bool Holds(uint64_t a) const { return a >= first && a <= last; }
  bool Overlaps(uint64_t a, uint64_t b) const { return a <= last && first <= b; }  // [a, b]
};

// Every SMRAM range of the machine as its MSRs and services report it now,
// each named by where it comes from ("SMRR range").
std::vector<Region> SmramRegions(const Machine& m);

// The bytes the driver may write now: the mailbox's region map, the
// SetupData fields the driver owns or reads, the OS level year, the
// graphics request fields, every ACPI table reachable from SetupData with
// room for one more list entry (the DSDT as long as the image that may
// replace it) and every table of the walk given (the tables as a run found
// them, which it may have taken out of a list since), where the table
// switch would copy the alternative image, and the registers the USB step
// and the network option write through their BARs.
std::vector<Region> WritableMap(Machine& m, const std::vector<AcpiTableView>& tables_before = {});

// The map in two parts, for a caller that rebuilds it at every run: the
// shared blocks' documented fields, which move only with the blocks, and
// the rest (tables, the image's copy, the registers behind the BARs),
// appended to out.
const std::vector<Region>& BlockFields(const Machine& m);
void AddMovableRegions(Machine& m, const std::vector<AcpiTableView>& tables_before, std::vector<Region>& out);

// The blocks and tables as a whole, which are not canaries: the three
// shared blocks, the graphics operation region, the ACPI tables and the
// SMBIOS entry point and structure table.
std::vector<Region> OccupiedRegions(Machine& m);

// A name for an address in messages: "mailbox M[860]", "SetupData[603]",
// "RSDT +0x24", or the RAM region and offset.
std::string RegionName(Machine& m, uint64_t address);

}  // namespace sim::checks
