// OsLevelArea and the SetupData fields the software-SMI sub-functions use.
#pragma once

#include <stdint.h>

namespace core {

// OsLevelArea: bytes 0..1 the OS level year reported by ACPI, byte 3 the
// parameter of sub-functions 0xC0 and 0xC4.
constexpr uint32_t kOsLevelYear = 0;
constexpr uint32_t kOsLevelParameter = 3;

// SetupData: the driver's copy of the OS level year, and the turbo options.
constexpr uint32_t kSetupOsLevelYear = 114;
constexpr uint32_t kSetupTurboReenable = 425;
constexpr uint32_t kSetupTurboControl = 446;

}  // namespace core
