// The network controller behind the PCI Express root port 0:28.0: the
// root port's secondary bus register names bus 2, where the controller
// sits at 2:0.0 with its register block mapped where BAR0 points. The
// registers are plain bytes; every write to them is logged.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/address_space.h"
#include "sim/devices/pci.h"

namespace sim {

constexpr uint16_t kVendorAtheros = 0x1969;
constexpr uint16_t kNetworkDeviceId = 0x1083;
constexpr uint32_t kNetworkClass = 0x020000;   // Ethernet controller
constexpr uint32_t kRootPortClass = 0x060400;  // PCI-to-PCI bridge
constexpr uint64_t kNetworkBlockSize = 0x4000;
constexpr uint64_t kNetworkOptionRegister = 0x1804;  // bits 8 and 9: the option
constexpr uint32_t kNetworkDefaultBar = 0xF7D00000;

struct NetworkWrite {
  uint64_t offset;
  unsigned size;
  uint64_t value;
};

struct NetworkState {
  std::vector<uint8_t> regs = std::vector<uint8_t>(kNetworkBlockSize);
  uint64_t base = 0;  // where the block is mapped now (0: not mapped)
  std::vector<NetworkWrite> writes;
};

// Fits the root port with its secondary bus register.
void AddRootPort(PciState* pci, uint8_t secondary_bus);
// Fits the controller at 2:0.0 with the given vendor and BAR0, or removes it
// when vendor is 0 or 0xFFFF.
void SetNetworkController(PciState* pci, uint16_t vendor, uint32_t bar0);
// The controller's vendor ID, 0xFFFF when none is fitted.
uint16_t NetworkControllerVendor(const PciState& pci);

// The block base BAR0 selects: its memory address bits; 0 for an I/O BAR,
// an unassigned (0) or an absent (all ones) one.
uint64_t NetworkBlockBase(uint32_t bar);

extern const MemOps kNetworkBlockOps;
// Maps the block where the controller's BAR0 points now. Call again after
// the BAR changes or the controller comes or goes.
void NetworkMap(NetworkState* s, const PciState& pci, AddressSpace* mem);

}  // namespace sim
