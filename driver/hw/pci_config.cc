#include "hw/pci_config.h"

#include "platform/cpu.h"

namespace hw {

uint16_t AcpiIoBase() { return static_cast<uint16_t>(cpu::MemRead16(kAcpiBaseRegister) & kAcpiBaseMask); }

uint32_t PciPortRead32(uint32_t address) {
  uint32_t interrupted = cpu::IoRead32(kPciAddressPort);
  cpu::IoWrite32(kPciAddressPort, address);
  uint32_t value = cpu::IoRead32(kPciDataPort);
  cpu::IoWrite32(kPciAddressPort, interrupted);
  return value;
}

}  // namespace hw
