// PCI configuration space through the memory-mapped configuration window
// and through the configuration ports, and the LPC bridge's ACPI I/O base
// register read from the window.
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

// The configuration ports: the address (enable | bus << 16 | device << 11 |
// function << 8 | register, a dword register) into 0xCF8, then the data
// at 0xCFC.
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint32_t kPciPortEnable = 0x80000000;

constexpr uint32_t PciPortAddress(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
  return kPciPortEnable | static_cast<uint32_t>(bus) << 16 | static_cast<uint32_t>(device & 0x1F) << 11 |
         static_cast<uint32_t>(function & 0x07) << 8 | (reg & 0xFCu);
}

// One configuration cycle through the ports: the address, then a 32-bit
// read of the data port. The address register is put back as it was, so an
// access the SMI interrupted between its address and its data still
// reaches the register it chose.
uint32_t PciPortRead32(uint32_t address);

// ACPI I/O base: register 0x40 of the LPC bridge (0:31.0), 16 bits.
constexpr uint64_t kAcpiBaseRegister = PciConfigAddress(0, 31, 0, 0x40);
static_assert(kAcpiBaseRegister == 0xE00F8040);
constexpr uint16_t kAcpiBaseMask = 0xFFF0;

// The ACPI I/O base as the register holds it now, masked to its I/O address.
uint16_t AcpiIoBase();

}  // namespace hw
