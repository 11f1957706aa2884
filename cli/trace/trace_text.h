// The text trace: one line a run of accesses (with its count), a header
// line above each repeated block, and the residency line of each boot, SMI
// or call.
#pragma once

#include <string>

#include "cli/trace/trace_fold.h"
#include "sim/machine.h"

namespace cli {

std::string TraceHeader();
std::string TraceBlockText(const TraceBlock& block);
// "call 0x02: 12.340us in SMM, 14 accesses (acpi-nvs 10, ec 4)", with a
// note when an SMI or call ran past budget_ns.
std::string ResidencyText(const sim::SmiRecord& r, uint64_t budget_ns);
bool OverBudget(const sim::SmiRecord& r, uint64_t budget_ns);

}  // namespace cli
