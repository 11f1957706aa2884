/*
 * Fits or removes the discrete adapter by editing the PCI function table, and logs the driver's
 * writes to the integrated device's event register.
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

void IntegratedGraphicsConfigWrite(IntegratedGraphicsState* s, const PciState& pci, uint32_t bdf, uint16_t reg,
                                   unsigned size, Origin origin) {
  if (bdf != kIntegratedGraphicsBdf || origin != Origin::Driver) return;
  // Keeps any write that covers the event register 0xE4: four bytes at 0xE2 count, two bytes at
  // 0xE2 end at 0xE3 and do not.
  if (reg > kIgdEventRegister || reg + size <= kIgdEventRegister) return;
  s->events.push_back(static_cast<uint8_t>(pci.Read(bdf, kIgdEventRegister, 1)));
}

uint16_t DiscreteAdapterVendor(const PciState& pci) {
  return static_cast<uint16_t>(pci.Read(kDiscreteAdapterBdf, 0x00, 2));
}

}  // namespace sim
