// Prints what a boot did: the entry status of each pass, the services the
// driver bound and registered, the mailbox defaults and the EC traffic.
#pragma once

#include <string>

#include "sim/machine.h"

namespace cli {

std::string StatusName(EFI_STATUS s);
std::string DescribeBoot(sim::Machine& m, const sim::BootReport& report);

}  // namespace cli
