// Software-SMI sub-functions 0xC0 and 0xC4: ACPI's two throttle requests,
// each taken from OsLevelArea[3] and then arbitrated with the others.
#pragma once

namespace core {

void ThrottleRequestFromC0();
void ThrottleRequestFromC4();

}  // namespace core
