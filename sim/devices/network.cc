#include "sim/devices/network.h"

#include <fmt/format.h>

namespace sim {

namespace {

uint64_t BlockRead(void* opaque, uint64_t off, unsigned size, Origin) {
  auto* s = static_cast<NetworkState*>(opaque);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= static_cast<uint64_t>(off + i < s->regs.size() ? s->regs[off + i] : 0xFF) << (8 * i);
  return v;
}

void BlockWrite(void* opaque, uint64_t off, uint64_t value, unsigned size, Origin) {
  auto* s = static_cast<NetworkState*>(opaque);
  s->writes.push_back({off, size, value});
  for (unsigned i = 0; i < size && off + i < s->regs.size(); ++i)
    s->regs[off + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string BlockDescribe(void*, uint64_t off, bool, uint64_t) {
  return off == kNetworkOptionRegister ? "network option register" : fmt::format("network +0x{:04x}", off);
}

void Put32(PciFunction* f, uint16_t reg, uint32_t v) {
  for (int i = 0; i < 4; ++i) f->config[reg + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

const MemOps kNetworkBlockOps = {"network", BlockRead, BlockWrite, BlockDescribe};

void AddRootPort(PciState* pci, uint8_t secondary_bus) {
  PciFunction* port = pci->Add(kRootPortBdf, 0x8086, 0x1E10, kRootPortClass);
  port->config[kPciPrimaryBus] = 0;
  port->config[kPciSecondaryBus] = secondary_bus;
  port->config[kPciSubordinateBus] = secondary_bus;
}

void SetNetworkController(PciState* pci, uint16_t vendor, uint32_t bar0) {
  if (vendor == 0 || vendor == 0xFFFF) {
    pci->functions.erase(kNetworkBdf);
    return;
  }
  PciFunction* f = pci->Add(kNetworkBdf, vendor, vendor == kVendorAtheros ? kNetworkDeviceId : 0x0000, kNetworkClass);
  Put32(f, kPciBar0, bar0);
}

uint16_t NetworkControllerVendor(const PciState& pci) {
  return static_cast<uint16_t>(pci.Read(kNetworkBdf, kPciVendorId, 2));
}

uint64_t NetworkBlockBase(uint32_t bar) {
  if ((bar & 1) != 0 || bar == 0xFFFFFFFF) return 0;
  return bar & ~0xFULL;
}

void NetworkMap(NetworkState* s, const PciState& pci, AddressSpace* mem) {
  uint64_t base =
      pci.Find(kNetworkBdf) ? NetworkBlockBase(static_cast<uint32_t>(pci.Read(kNetworkBdf, kPciBar0, 4))) : 0;
  if (base == s->base) return;
  if (s->base != 0) mem->RemoveDevice(s);
  s->base = base;
  if (base != 0) mem->AddDevice(base, kNetworkBlockSize, &kNetworkBlockOps, s, CostClass::PciMmio);
}

}  // namespace sim
