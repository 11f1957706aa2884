#include "sw_smi/os_level_report.h"

#include "sw_smi/os_level_area.h"
#include "hw/ec_channel.h"
#include "hw/pci_config.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace core {

namespace {

constexpr uint16_t kPm1EnableHigh = 3;        // high byte of PM1 enable, from the ACPI base
constexpr uint8_t kPowerButtonEnable = 0x01;  // PM1 enable bit 8
constexpr uint16_t kYearWithoutPowerButton = 2008;
constexpr uint16_t kYearOfNewOs = 2012;

}  // namespace

void OsLevelReport() {
  uint16_t base = hw::AcpiIoBase();
  if ((cpu::IoRead8(static_cast<uint16_t>(base + kPm1EnableHigh)) & kPowerButtonEnable) == 0)
    OsLevelWrite16(kOsLevelYear, kYearWithoutPowerButton);
  uint16_t year = OsLevelRead16(kOsLevelYear);
  SetupWrite16(kSetupOsLevelYear, year);
  hw::EcCommandWrite(hw::kEcCmdOsLevel, year >= kYearOfNewOs ? 1 : 0);
}

}  // namespace core
