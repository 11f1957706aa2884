#include "sw_smi/usb_register_step.h"

#include "state/driver_state.h"
#include "hw/cmos_map.h"
#include "hw/ec_channel.h"
#include "hw/pci_config.h"
#include "hw/smram_check.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace core {

namespace {

constexpr uint16_t kDelayPort = 0xED;
constexpr uint8_t kDelayValue = 0xED;
constexpr uint64_t kEhciBar = hw::PciConfigAddress(0, 29, 0, 0x10);
constexpr uint64_t kXhciBar = hw::PciConfigAddress(0, 20, 0, 0x10);
static_assert(kEhciBar == 0xE00E8010 && kXhciBar == 0xE00A0010);
constexpr uint32_t kXhciBarMask = 0xFFFF0000;
constexpr uint64_t kXhciRegister = 0x480;
constexpr uint8_t kXhciClearMask = 0xEF;  // clears bit 4
constexpr uint64_t kEhciRegister = 0x69;
constexpr uint16_t kEhciValue = 0x0010;

// The CMOS fields that enable the step: the feature enable bit, then the
// variant bit (OS level before 2006) or the selection.
constexpr uint32_t kUsbModeStep = 1;

// A controller that is absent reads all ones, one without an assigned block
// reads 0; its register is then not written, since the address would land in
// low memory or wrap above 4 GB.
bool Assigned(uint32_t bar, uint32_t mask) { return (bar & mask) != 0 && bar != 0xFFFFFFFF; }

// The BARs can be rewritten by software outside SMM; a register they place
// in SMRAM, or past 4 GB (a 32-bit BAR near the top plus the register's
// offset), is left alone rather than written from SMM.
// Caution: outside input (bar).
bool Writable(uint32_t bar, uint32_t mask, uint64_t reg, uint64_t size) {
  return Assigned(bar, mask) && hw::RangeUsable(reg, size, hw::AddressSource::Field32);
}

}  // namespace

void UsbRegisterStep() {
  hw::EcCommand(hw::kEcCmdUsbStep);
  cpu::IoWrite8(kDelayPort, kDelayValue);
  uint32_t ehciBar = cpu::MemRead32(kEhciBar);
  uint32_t xhciBar = cpu::MemRead32(kXhciBar);
  uint64_t e = ehciBar;
  uint64_t x = xhciBar & kXhciBarMask;
  if (hw::CmosReadField(hw::kCmosFeatureEnable) == 0) return;
  uint16_t year = SetupRead16(kSetupOsLevelYear);
  uint32_t mode = hw::CmosReadField(year < kOsLevelYearNewer ? hw::kCmosFeatureVariant : hw::kCmosFeatureSelection);
  if (mode != kUsbModeStep) return;
  if (Writable(xhciBar, kXhciBarMask, x + kXhciRegister, 1))
    cpu::MemWrite8(x + kXhciRegister, cpu::MemRead8(x + kXhciRegister) & kXhciClearMask);
  cpu::IoWrite8(kDelayPort, kDelayValue);
  if (Writable(ehciBar, 0xFFFFFFFF, e + kEhciRegister, sizeof kEhciValue))
    cpu::MemWrite16(e + kEhciRegister, kEhciValue);
  cpu::IoWrite8(kDelayPort, kDelayValue);
}

}  // namespace core
