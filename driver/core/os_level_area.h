// OsLevelArea: the block through which ACPI reports the OS level.
#pragma once

#include <stdint.h>

namespace core {

// OsLevelArea: bytes 0..1 the OS level year reported by ACPI, byte 3 the
// parameter of sub-functions 0xC0 and 0xC4.
constexpr uint32_t kOsLevelYear = 0;
constexpr uint32_t kOsLevelParameter = 3;

}  // namespace core
