// The integrated graphics device (PCI 0:2.0) as the brightness request
// reaches it: its configuration registers in the memory-mapped window and
// the fields of the graphics driver's operation region the request uses.
#pragma once

#include <stdint.h>

#include "hw/pci_config.h"

namespace hw {

constexpr uint64_t kIgdVendorId = PciConfigAddress(0, 2, 0, 0x00);         // u16, 0xFFFF when absent
constexpr uint64_t kIgdOpRegionAddress = PciConfigAddress(0, 2, 0, 0xFC);  // u32, set by the OS driver
constexpr uint64_t kIgdEventRegister = PciConfigAddress(0, 2, 0, 0xE4);    // u8
static_assert(kIgdVendorId == 0xE0010000 && kIgdOpRegionAddress == 0xE00100FC && kIgdEventRegister == 0xE00100E4);
constexpr uint16_t kPciAbsentVendor = 0xFFFF;
constexpr uint8_t kIgdEventBrightness = 1;  // tells the graphics driver a request is waiting

// Offsets in the operation region.
constexpr uint32_t kOpRegionRequest = 0x304;  // u32 request code
constexpr uint32_t kOpRegionRequestBrightness = 2;
constexpr uint32_t kOpRegionBrightness = 0x310;  // byte: the brightness asked for
constexpr uint32_t kOpRegionLevelTable = 0x31E;  // one 2-byte entry per level; its first byte is copied
constexpr uint32_t kOpRegionLevelEntry = 2;

}  // namespace hw
