// The display adapters: the integrated graphics device 0:2.0 and the
// discrete adapter at 1:0.0, which is an AMD or an NVIDIA part or absent.
#pragma once

#include <cstdint>

#include "sim/devices/pci.h"

namespace sim {

constexpr uint16_t kVendorIntel = 0x8086;
constexpr uint16_t kVendorAmd = 0x1002;
constexpr uint16_t kVendorNvidia = 0x10DE;

// Fits a discrete adapter of the given vendor (with a device ID of that
// vendor's notebook parts, or 0 for others), or removes it when vendor is 0
// or 0xFFFF.
void SetDiscreteAdapter(PciState* pci, uint16_t vendor);
// The adapter's vendor ID, 0xFFFF when none is fitted.
uint16_t DiscreteAdapterVendor(const PciState& pci);

}  // namespace sim
