#include "hw/pci_config.h"

#include "platform/cpu.h"

namespace hw {

uint16_t AcpiIoBase() { return static_cast<uint16_t>(cpu::MemRead16(kAcpiBaseRegister) & kAcpiBaseMask); }

uint32_t PciPortRead32(uint32_t address) {
  cpu::IoWrite32(kPciAddressPort, address);
  return cpu::IoRead32(kPciDataPort);
}

}  // namespace hw
