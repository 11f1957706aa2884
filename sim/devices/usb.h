// Register blocks of the two USB controllers, mapped where their memory
// base address registers point: the xHCI controller 0:20.0 (64-bit BAR at
// 0x10, 64 KB block) and the EHCI controller 0:29.0 (BAR at 0x10, 1 KB
// block). The registers are plain bytes; every write is logged.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/address_space.h"
#include "sim/devices/pci.h"

namespace sim {

constexpr uint16_t kUsbBarRegister = kPciBar0;
constexpr uint64_t kXhciBlockSize = 0x10000;
constexpr uint64_t kEhciBlockSize = 0x400;
// The registers the driver's USB step writes: a byte of the xHCI block (its
// bit 4 cleared) and a word of the EHCI block.
constexpr uint64_t kXhciStepRegister = 0x480;
constexpr uint64_t kEhciStepRegister = 0x69;
constexpr unsigned kEhciStepRegisterSize = 2;

struct UsbWrite {
  uint64_t offset;
  unsigned size;
  uint64_t value;
};

struct UsbBlockState {
  const char* name = "";
  uint64_t size = 0;
  std::vector<uint8_t> regs;
  uint64_t base = 0;  // where the block is mapped now (0: not mapped)
  std::vector<UsbWrite> writes;
};

struct UsbState {
  UsbBlockState xhci{"xhci", kXhciBlockSize, std::vector<uint8_t>(kXhciBlockSize), 0, {}};
  UsbBlockState ehci{"ehci", kEhciBlockSize, std::vector<uint8_t>(kEhciBlockSize), 0, {}};
};

// The block base a BAR value selects: its memory address bits, aligned to
// the block size; 0 for an I/O BAR, an unassigned (0) or an absent (all
// ones) one.
uint64_t UsbBlockBase(uint64_t bar, uint64_t block_size);

extern const MemOps kUsbBlockOps;
// Maps the blocks where the controllers' BARs point now. Call again after
// a BAR changes; a block whose BAR no longer selects an address disappears.
void UsbMap(UsbState* s, const PciState& pci, AddressSpace* mem);

}  // namespace sim
