// Software-SMI sub-function 0xE4: the OS level year ACPI reported.
#pragma once

namespace core {

// Reports 2008 when the power button is not enabled, copies the year into
// SetupData and tells the EC whether the OS is of 2012 or later.
void OsLevelReport();

}  // namespace core
