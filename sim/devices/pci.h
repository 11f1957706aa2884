// PCI configuration space: the memory-mapped window at 0xE0000000 (bus <<
// 20 | device << 15 | function << 12 | register) and the 0xCF8/0xCFC port
// mechanism. Functions that are not present read as all ones.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "sim/address_space.h"
#include "sim/devices/pci_regs.h"
#include "sim/port_bus.h"

namespace sim {

struct PciFunction {
  std::array<uint8_t, kPciConfigSize> config{};
};

struct PciState {
  std::map<uint32_t, PciFunction> functions;  // by bdf
  uint32_t address_port = 0;                  // kPciAddressPort
  // Called after every write to configuration space (bdf, register, size,
  // who wrote).
  std::function<void(uint32_t, uint16_t, unsigned, Origin)> on_write;

  PciFunction* Add(uint32_t bdf, uint16_t vendor, uint16_t device, uint32_t class_code);
  PciFunction* Find(uint32_t bdf) const;
  uint64_t Read(uint32_t bdf, uint16_t reg, unsigned size) const;
  void Write(uint32_t bdf, uint16_t reg, uint64_t value, unsigned size, Origin origin);
};

extern const PortOps kPciPortOps;
extern const MemOps kPciWindowOps;
void PciMap(PciState* s, PortBus* bus, AddressSpace* mem);

}  // namespace sim
