// The memory the outside world aims the driver at: where it may read or
// write although nothing is mapped there.
#pragma once

#include <vector>

#include "sim/checks/acpi_places.h"
#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"

namespace sim::checks {

// 64 KB (or the length given beside it) from every address in SetupData's
// table fields, the BARs (the xHCI one both as the 32 bits the driver reads
// and as the whole 64-bit address) and the graphics operation region
// register, the RSDP's lists and their entries (an XSDT entry also by its
// low 32 bits, which the driver follows) and the FADT's DSDT fields of the
// tables given (a walk of them). The driver follows these wherever they
// point once its SMRAM check admits them, mapped or not.
std::vector<Span> AimedRanges(Machine& m, const std::vector<AcpiTableView>& tables);

}  // namespace sim::checks
