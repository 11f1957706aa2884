// Software-SMI sub-function 0xFC: follows the EC's turbo permission in
// IA32_MISC_ENABLE bit 38 (set = turbo disabled).
#pragma once

#include <stdint.h>

namespace core {

constexpr uint32_t kMsrMiscEnable = 0x1A0;
constexpr uint64_t kTurboDisable = 1ULL << 38;

// Writes the MSR only when bit 38 changes.
void TurboControl();

}  // namespace core
