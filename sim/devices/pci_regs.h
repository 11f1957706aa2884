// PCI configuration space as the machine models it: the memory-mapped
// window and the port mechanism, the functions the default machine fits and
// the registers of theirs the model acts on. The model, the knobs, the
// command and the tests name these; the driver keeps its own reading.
#pragma once

#include <cstdint>

namespace sim {

// The memory-mapped window: bus << 20 | device << 15 | function << 12 |
// register from its base.
constexpr uint64_t kPciWindowBase = 0xE0000000;
constexpr uint64_t kPciWindowSize = 0x10000000;
constexpr uint32_t kPciConfigSize = 4096;

// The port mechanism: 0xCF8 bit 31 enable, bits 23..16 bus, 15..11 device,
// 10..8 function, 7..2 register; data at 0xCFC..0xCFF.
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint32_t kPciAddressEnable = 0x80000000;

constexpr uint32_t PciBdf(uint32_t bus, uint32_t dev, uint32_t fn) { return bus << 8 | dev << 3 | fn; }
constexpr uint64_t PciWindowAddress(uint32_t bdf, uint16_t reg) {
  return kPciWindowBase + (static_cast<uint64_t>(bdf) << 12) + reg;
}

// Functions of the default machine.
constexpr uint32_t kHostBridgeBdf = PciBdf(0, 0, 0);
constexpr uint32_t kIntegratedGraphicsBdf = PciBdf(0, 2, 0);
constexpr uint32_t kXhciBdf = PciBdf(0, 20, 0);
constexpr uint32_t kEhciBdf = PciBdf(0, 29, 0);
constexpr uint32_t kRootPortBdf = PciBdf(0, 28, 0);  // PCI Express root port, the network controller behind it
constexpr uint32_t kLpcBridgeBdf = PciBdf(0, 31, 0);
constexpr uint32_t kSataBdf = PciBdf(0, 31, 2);
constexpr uint32_t kSata2Bdf = PciBdf(0, 31, 5);  // the second storage controller
constexpr uint32_t kDiscreteAdapterBdf = PciBdf(1, 0, 0);
constexpr uint32_t kNetworkBdf = PciBdf(2, 0, 0);

// Registers.
constexpr uint16_t kPciVendorId = 0x00;
constexpr uint16_t kPciRevisionId = 0x08;
constexpr uint16_t kPciBar0 = 0x10;  // the USB controllers' register blocks (xHCI: 64 bits)
// A bridge's bus numbers (the root port's).
constexpr uint16_t kPciPrimaryBus = 0x18;
constexpr uint16_t kPciSecondaryBus = 0x19;
constexpr uint16_t kPciSubordinateBus = 0x1A;
constexpr uint16_t kLpcAcpiBase = 0x40;  // 16 bits, I/O address in bits 15..4
constexpr uint16_t kLpcAcpiBaseMask = 0xFFF0;
constexpr uint16_t kLpcAcpiControl = 0x44;  // bit 7: ACPI decode enabled

// The xHCI controller's register window: its BAR's 64 KB-aligned base.
constexpr uint32_t kXhciWindowMask = 0xFFFF0000;

// Window addresses of the registers the driver reaches through the window.
constexpr uint64_t kXhciBarAddress = PciWindowAddress(kXhciBdf, kPciBar0);
constexpr uint64_t kEhciBarAddress = PciWindowAddress(kEhciBdf, kPciBar0);
constexpr uint64_t kAcpiBaseAddress = PciWindowAddress(kLpcBridgeBdf, kLpcAcpiBase);
constexpr uint64_t kRootPortSecondaryBusAddress = PciWindowAddress(kRootPortBdf, kPciSecondaryBus);
static_assert(kRootPortSecondaryBusAddress == 0xE00E0019);
static_assert(kXhciBarAddress == 0xE00A0010 && kEhciBarAddress == 0xE00E8010 && kAcpiBaseAddress == 0xE00F8040);

}  // namespace sim
