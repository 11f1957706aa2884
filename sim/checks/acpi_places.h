// Where the ACPI tables stand for the checks: which tables a run took out
// of the lists, which one is the hidden key table, where the table switch
// copies the alternative DSDT image. Read from the machine, never from the
// driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"

namespace sim::checks {

struct Span {
  uint64_t base, size;
  bool Overlaps(uint64_t a, uint64_t n) const { return a < base + size && base < a + n; }
  bool Holds(uint64_t a) const { return a - base < size; }
};

// How often a walk's space-separated "via" names the place (a list that
// names a table twice, twice).
unsigned Via(const std::string& via, const std::string& place);

// The key table as SetupData names it, and no list.
bool HiddenKeyTable(const AcpiTableView& t);

// Whether a table of a walk before a run is out of every list of the walk
// now, or named by fewer entries of the RSDT or the XSDT than before: the
// run took it out (of one entry of two, it may be), and may have wiped it.
bool TakenOut(const AcpiTableView& before, const std::vector<AcpiTableView>& now);

// The first 64 bytes (at most) of the alternative DSDT image as they are
// now, before a run: empty when none is offered.
std::vector<uint8_t> ImageHead(Machine& m);

// Where the table switch would copy the alternative image now: the DSDT
// named by the FADT that the RSDT's first entry names, whatever their
// checksums, for the image's length or the DSDT's, the longer; empty when
// no image is offered.
Span ImageDestination(Machine& m);

}  // namespace sim::checks
