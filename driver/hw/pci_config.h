// PCI configuration space through the memory-mapped configuration window,
// and the LPC bridge's ACPI I/O base register read from it.
#pragma once

#include <stdint.h>

namespace hw {

constexpr uint64_t kPciConfigWindow = 0xE0000000;

// Window address of a configuration register: bus << 20 | device << 15 |
// function << 12 | register.
constexpr uint64_t PciConfigAddress(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg) {
  return kPciConfigWindow | static_cast<uint64_t>(bus) << 20 | static_cast<uint64_t>(device & 0x1F) << 15 |
         static_cast<uint64_t>(function & 0x07) << 12 | (reg & 0xFFF);
}

// ACPI I/O base: register 0x40 of the LPC bridge (0:31.0), 16 bits.
constexpr uint64_t kAcpiBaseRegister = PciConfigAddress(0, 31, 0, 0x40);
static_assert(kAcpiBaseRegister == 0xE00F8040);
constexpr uint16_t kAcpiBaseMask = 0xFFF0;

// The ACPI I/O base as the register holds it now, masked to its I/O address.
uint16_t AcpiIoBase();

}  // namespace hw
