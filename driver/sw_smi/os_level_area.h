// OsLevelArea, the block through which ACPI reports the OS level: the
// offsets of its fields and access at its physical address. Each access is
// a single access of the stated width.
#pragma once

#include <stdint.h>

#include "state/driver_state.h"
#include "platform/cpu.h"

namespace core {

constexpr uint32_t kOsLevelYear = 0;       // u16, the OS level year reported by ACPI
constexpr uint32_t kOsLevelParameter = 3;  // parameter of sub-functions 0xC0 and 0xC4

inline uint8_t OsLevelRead8(uint32_t offset) { return cpu::MemRead8(gDriver.core.osLevelArea + offset); }
inline uint16_t OsLevelRead16(uint32_t offset) { return cpu::MemRead16(gDriver.core.osLevelArea + offset); }
inline void OsLevelWrite16(uint32_t offset, uint16_t value) {
  cpu::MemWrite16(gDriver.core.osLevelArea + offset, value);
}

}  // namespace core
