// SetupData, the live copy of the Setup variable: its field offsets and
// byte access at its physical address.
#pragma once

#include <stdint.h>

#include "driver_state.h"
#include "platform/cpu.h"

namespace diag {

constexpr uint32_t kSetupOptionInverted = 128;  // 0 = option on (M[48], M[53])
constexpr uint32_t kSetupOption589 = 589;       // option of M[54]
constexpr uint32_t kSetupCapability = 600;      // 1 = capability present
constexpr uint32_t kSetupSmbiosEntry = 623;     // u32 address of the SMBIOS entry point
constexpr uint32_t kSetupSmbiosTable = 627;     // u32 address of the SMBIOS structure table

inline uint8_t SetupRead8(uint32_t offset) { return cpu::MemRead8(gDriver.core.setupData + offset); }
inline void SetupWrite8(uint32_t offset, uint8_t value) { cpu::MemWrite8(gDriver.core.setupData + offset, value); }
inline uint32_t SetupRead32(uint32_t offset) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= static_cast<uint32_t>(SetupRead8(offset + i)) << (8 * i);
  return v;
}

}  // namespace diag
