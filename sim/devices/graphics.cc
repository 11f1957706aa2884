/*
 * Adds or removes the discrete adapter's function in PCI configuration space and reads the vendor
 * back from there, so the fitted adapter has no separate state.
 */
#include "sim/devices/graphics.h"

namespace sim {

namespace {

constexpr uint32_t kDisplayClass = 0x038000;

}  // namespace

void SetDiscreteAdapter(PciState* pci, uint16_t vendor) {
  if (vendor == 0 || vendor == 0xFFFF) {
    pci->functions.erase(kDiscreteAdapterBdf);
    return;
  }
  uint16_t device = vendor == kVendorAmd ? 0x6840 : vendor == kVendorNvidia ? 0x0DE9 : 0x0000;
  pci->Add(kDiscreteAdapterBdf, vendor, device, kDisplayClass);
}

uint16_t DiscreteAdapterVendor(const PciState& pci) {
  return static_cast<uint16_t>(pci.Read(kDiscreteAdapterBdf, 0x00, 2));
}

}  // namespace sim
