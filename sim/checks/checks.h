// The checks of a check set (check_set.h), made by name of what they watch.
// The two whose figures consumers read have headers of their own
// (double_fetch.h, wait_bounds.h).
#pragma once

#include <memory>

#include "sim/checks/check.h"
#include "sim/checks/check_set.h"

namespace sim::checks {

std::unique_ptr<Check> MakeAddressesCheck();
std::unique_ptr<Check> MakeCanariesCheck(CanaryFill fill);
std::unique_ptr<Check> MakePasswordGateCheck();
std::unique_ptr<Check> MakeFlashServiceCheck();
std::unique_ptr<Check> MakeAcpiChecksumsCheck();
std::unique_ptr<Check> MakeCmosChecksumsCheck();
std::unique_ptr<Check> MakeBootServicesCheck();
std::unique_ptr<Check> MakeEngineCheck();

// The canary byte at an address: varied, so that a copy shifted by any
// small distance does not match, and never 0, so that a cleared byte shows.
uint8_t CanaryAt(uint64_t address);

}  // namespace sim::checks
