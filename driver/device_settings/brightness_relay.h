// Display brightness through the discrete adapter's own legacy video
// service, run by the legacy-interrupt thunk.
#pragma once

#include <stdint.h>

#include "platform/platform_services.h"

namespace core {

constexpr uint16_t kVendorAmd = 0x1002;
constexpr uint16_t kVendorNvidia = 0x10DE;

// The level passed to the adapter: (percent x 255) / 100, low 8 bits.
constexpr uint8_t BrightnessLevelOf(uint8_t percent) { return static_cast<uint8_t>((percent * 255u) / 100u); }

// Fills the register block for the adapter of the given vendor; false (and
// the block untouched) for any other vendor. Registers the call does not
// use are zero.
bool BuildBrightnessCall(uint16_t vendor, uint8_t percent, IA32_REGISTER_BLOCK* regs);

// Reads the vendor of the adapter at 1:0.0 and, for a known one, asks its
// video service for the brightness; otherwise does nothing.
void RelayBrightness(uint8_t percent);

}  // namespace core
