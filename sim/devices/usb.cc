#include "sim/devices/usb.h"

#include <fmt/format.h>

namespace sim {

namespace {

uint64_t BlockRead(void* opaque, uint64_t off, unsigned size, Origin) {
  auto* b = static_cast<UsbBlockState*>(opaque);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= static_cast<uint64_t>(off + i < b->size ? b->regs[off + i] : 0xFF) << (8 * i);
  return v;
}

void BlockWrite(void* opaque, uint64_t off, uint64_t value, unsigned size, Origin) {
  auto* b = static_cast<UsbBlockState*>(opaque);
  b->writes.push_back({off, size, value});
  for (unsigned i = 0; i < size && off + i < b->size; ++i) b->regs[off + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string BlockDescribe(void* opaque, uint64_t off, bool, uint64_t) {
  return fmt::format("{} +0x{:03x}", static_cast<UsbBlockState*>(opaque)->name, off);
}

uint64_t BarOf(const PciState& pci, uint32_t bdf) {
  uint64_t low = pci.Read(bdf, kUsbBarRegister, 4);
  if (low == 0xFFFFFFFF) return low;
  // A 64-bit memory BAR takes its upper half from the next register.
  if ((low & 0x7) == 0x4) low |= pci.Read(bdf, kUsbBarRegister + 4, 4) << 32;
  return low;
}

void Place(UsbBlockState* b, uint64_t bar, AddressSpace* mem) {
  uint64_t base = UsbBlockBase(bar, b->size);
  if (base == b->base) return;
  // The old mapping goes before the new one is added, so the block never answers at two addresses.
  if (b->base != 0) mem->RemoveDevice(b);
  b->base = base;
  if (base != 0) mem->AddDevice(base, b->size, &kUsbBlockOps, b, CostClass::PciMmio);
}

}  // namespace

const MemOps kUsbBlockOps = {"usb", BlockRead, BlockWrite, BlockDescribe};

uint64_t UsbBlockBase(uint64_t bar, uint64_t block_size) {
  if ((bar & 1) != 0 || bar == 0xFFFFFFFF) return 0;
  // The mask needs a power-of-two block size. BAR 0xF7C20004 with a 64 KB block gives 0xF7C20000,
  // with the type bits removed.
  return bar & ~(block_size - 1) & ~0xFULL;
}

void UsbMap(UsbState* s, const PciState& pci, AddressSpace* mem) {
  Place(&s->xhci, BarOf(pci, kXhciBdf), mem);
  Place(&s->ehci, BarOf(pci, kEhciBdf), mem);
}

}  // namespace sim
