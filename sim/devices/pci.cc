#include "sim/devices/pci.h"

#include <fmt/format.h>

#include "sim/value_text.h"

namespace sim {

PciFunction* PciState::Add(uint32_t bdf, uint16_t vendor, uint16_t device, uint32_t class_code) {
  PciFunction& slot = functions[bdf];
  // Adding at an occupied bdf replaces the function and clears its whole configuration. The
  // returned pointer stays valid until the entry is erased from the map.
  slot = PciFunction{};
  PciFunction* f = &slot;
  f->config[0] = static_cast<uint8_t>(vendor);
  f->config[1] = static_cast<uint8_t>(vendor >> 8);
  f->config[2] = static_cast<uint8_t>(device);
  f->config[3] = static_cast<uint8_t>(device >> 8);
  f->config[9] = static_cast<uint8_t>(class_code);
  f->config[10] = static_cast<uint8_t>(class_code >> 8);
  // The class code fills registers 9 to 11 from its low byte up, so 0x038000 stores 0x00, 0x80,
  // 0x03.
  f->config[11] = static_cast<uint8_t>(class_code >> 16);
  return f;
}

PciFunction* PciState::Find(uint32_t bdf) const {
  auto it = functions.find(bdf);
  return it == functions.end() ? nullptr : const_cast<PciFunction*>(&it->second);
}

uint64_t PciState::Read(uint32_t bdf, uint16_t reg, unsigned size) const {
  const PciFunction* f = Find(bdf);
  if (f == nullptr) return size >= 8 ? ~0ULL : (1ULL << (8 * size)) - 1;
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= static_cast<uint64_t>(reg + i < kPciConfigSize ? f->config[reg + i] : 0xFF) << (8 * i);
  return v;
}

void PciState::Write(uint32_t bdf, uint16_t reg, uint64_t value, unsigned size, Origin origin) {
  PciFunction* f = Find(bdf);
  if (f == nullptr) return;
  for (unsigned i = 0; i < size && reg + i < kPciConfigSize; ++i) {
    if (reg + i < 4) continue;  // vendor and device IDs are read-only
    f->config[reg + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  if (on_write) on_write(bdf, reg, size, origin);
}

namespace {

// Offset 0xA0010 gives bdf 0xA0, which is device 20 function 0 on bus 0, and register 0x10.
void SplitWindow(uint64_t off, uint32_t* bdf, uint16_t* reg) {
  *bdf = static_cast<uint32_t>(off >> 12) & 0xFFFF;
  *reg = static_cast<uint16_t>(off & 0xFFF);
}

uint64_t WindowRead(void* opaque, uint64_t off, unsigned size, Origin) {
  uint32_t bdf;
  uint16_t reg;
  SplitWindow(off, &bdf, &reg);
  return static_cast<PciState*>(opaque)->Read(bdf, reg, size);
}

void WindowWrite(void* opaque, uint64_t off, uint64_t value, unsigned size, Origin origin) {
  uint32_t bdf;
  uint16_t reg;
  SplitWindow(off, &bdf, &reg);
  static_cast<PciState*>(opaque)->Write(bdf, reg, value, size, origin);
}

std::string DescribeBdfReg(uint32_t bdf, uint16_t reg) {
  return fmt::format("pci {} reg 0x{:03x}", PciAddressText(bdf >> 8, (bdf >> 3) & 0x1F, bdf & 7), reg);
}

std::string WindowDescribe(void*, uint64_t off, bool, uint64_t) {
  uint32_t bdf;
  uint16_t reg;
  SplitWindow(off, &bdf, &reg);
  return DescribeBdfReg(bdf, reg);
}

// 0xCF8: bit 31 enable, bits 23..16 bus, 15..11 device, 10..8 function, 7..2 register.
bool PortTarget(const PciState* s, uint16_t port, uint32_t* bdf, uint16_t* reg) {
  uint32_t a = s->address_port;
  if (!(a & kPciAddressEnable)) return false;
  *bdf = (a >> 8) & 0xFFFF;
  *reg = static_cast<uint16_t>((a & 0xFC) + (port - kPciDataPort));
  return true;
}

uint32_t PciPortRead(void* opaque, uint16_t port, unsigned size, Origin) {
  auto* s = static_cast<PciState*>(opaque);
  if (port >= kPciAddressPort && port < kPciDataPort)
    return static_cast<uint32_t>(static_cast<uint64_t>(s->address_port) >> (8 * (port - kPciAddressPort)));
  uint32_t bdf;
  uint16_t reg;
  if (!PortTarget(s, port, &bdf, &reg)) return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
  return static_cast<uint32_t>(s->Read(bdf, reg, size));
}

void PciPortWrite(void* opaque, uint16_t port, uint32_t value, unsigned size, Origin origin) {
  auto* s = static_cast<PciState*>(opaque);
  if (port == kPciAddressPort && size == 4) {
    s->address_port = value;
    return;
  }
  uint32_t bdf;
  uint16_t reg;
  if (port >= kPciDataPort && PortTarget(s, port, &bdf, &reg)) s->Write(bdf, reg, value, size, origin);
}

std::string PciPortDescribe(void* opaque, uint16_t port, bool, uint32_t) {
  auto* s = static_cast<PciState*>(opaque);
  if (port < kPciDataPort) return "pci address";
  uint32_t bdf;
  uint16_t reg;
  if (!PortTarget(s, port, &bdf, &reg)) return "pci data (disabled)";
  return DescribeBdfReg(bdf, reg);
}

}  // namespace

const PortOps kPciPortOps = {"pci", PciPortRead, PciPortWrite, PciPortDescribe};
const MemOps kPciWindowOps = {"pci", WindowRead, WindowWrite, WindowDescribe};

void PciMap(PciState* s, PortBus* bus, AddressSpace* mem) {
  bus->Map(kPciAddressPort, 8, &kPciPortOps, s, CostClass::ChipsetIo);
  mem->AddDevice(kPciWindowBase, kPciWindowSize, &kPciWindowOps, s, CostClass::PciMmio);
}

}  // namespace sim
