// The display adapters: the integrated graphics device 0:2.0, whose
// configuration register 0xFC holds the address of its driver's operation
// region (RAM) and whose event register 0xE4 tells that driver a request is
// waiting, and the discrete adapter at 1:0.0, which is an AMD or an NVIDIA
// part or absent.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/devices/graphics_regs.h"
#include "sim/devices/pci.h"

namespace sim {

constexpr uint16_t kVendorIntel = 0x8086;
constexpr uint16_t kVendorAmd = 0x1002;
constexpr uint16_t kVendorNvidia = 0x10DE;

struct IntegratedGraphicsState {
  std::vector<uint8_t> events;  // bytes the driver wrote to the event register, in order
};

// Notes a configuration write that reached the integrated device's event
// register; pci holds the value already.
void IntegratedGraphicsConfigWrite(IntegratedGraphicsState* s, const PciState& pci, uint32_t bdf, uint16_t reg,
                                   unsigned size, Origin origin);

// Fits a discrete adapter of the given vendor (with a device ID of that
// vendor's notebook parts, or 0 for others), or removes it when vendor is 0
// or 0xFFFF.
void SetDiscreteAdapter(PciState* pci, uint16_t vendor);
// The adapter's vendor ID, 0xFFFF when none is fitted.
uint16_t DiscreteAdapterVendor(const PciState& pci);

}  // namespace sim
