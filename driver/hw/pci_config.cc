/*
 * Drops the register's low four bits, so 0x0401 gives 0x0400.
 */
#include "hw/pci_config.h"

#include "platform/cpu.h"

namespace hw {

uint16_t AcpiIoBase() { return static_cast<uint16_t>(cpu::MemRead16(kAcpiBaseRegister) & kAcpiBaseMask); }

}  // namespace hw
