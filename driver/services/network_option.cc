#include "services/network_option.h"

#include "hw/cmos_map.h"
#include "hw/pci_config.h"
#include "hw/smram_check.h"
#include "platform/cpu.h"

namespace services {

namespace {

// The root port's secondary bus number, read through the window.
constexpr uint64_t kRootPortSecondaryBus = hw::PciConfigAddress(0, 28, 0, 0x19);
static_assert(kRootPortSecondaryBus == 0xE00E0019);

// The controller is function 0 of device 0 on that bus.
constexpr uint8_t kVendorIdRegister = 0x00;
constexpr uint8_t kBar0Register = 0x10;
constexpr uint16_t kExpectedVendor = 0x1969;
constexpr uint32_t kAbsentBar = 0xFFFFFFFF;
constexpr uint32_t kBarAddressMask = 0xFFFFFFF0;

// The option register in the controller's block and its two option bits.
constexpr uint64_t kOptionRegister = 0x1804;
constexpr uint64_t kOptionRegisterSize = 4;
constexpr uint32_t kOptionBits = 0x300;

}  // namespace

void NetworkOption(uint8_t on) {
  if (hw::CmosReadField(hw::kCmosOptionBit4) == 0) return;
  uint8_t bus = cpu::MemRead8(kRootPortSecondaryBus);
  uint32_t id = hw::PciPortRead32(hw::PciPortAddress(bus, 0, 0, kVendorIdRegister));
  if ((id & 0xFFFF) != kExpectedVendor) return;
  uint32_t bar = hw::PciPortRead32(hw::PciPortAddress(bus, 0, 0, kBar0Register));
  if (bar == kAbsentBar) return;
  // The BAR is the operating system's to rewrite: a register it places in
  // SMRAM, or past 4 GB (a base near the top plus the offset), is left
  // alone like a BAR of all ones.
  uint64_t reg = static_cast<uint64_t>(bar & kBarAddressMask) + kOptionRegister;
  if (!hw::RangeUsable(reg, kOptionRegisterSize, hw::AddressSource::Field32)) return;
  uint32_t value = cpu::MemRead32(reg);
  cpu::MemWrite32(reg, on == 1 ? (value | kOptionBits) : (value & ~kOptionBits));
}

}  // namespace services
