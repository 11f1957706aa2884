// The built-in default machine: a consistent power-on state of the
// notebook, used when no machine file is given.
#include <cstring>

#include "platform/guids.h"
#include "protocol/caller_protocol.h"
#include "sim/devices/graphics.h"
#include "sim/devices/network.h"
#include "sim/devices/usb.h"
#include "sim/firmware_memory.h"
#include "sim/fw/acpi_tables.h"
#include "sim/fw/smbios.h"
#include "sim/machine.h"
#include "sim/machine_layout.h"

namespace sim {

namespace {

// ACPI tables from kDefaultAcpiLayout (0x7F100000..0x7F10055F), then the SMBIOS tables.
static_assert(kDefaultAcpiLayout.rsdp >= kReservedBase && kDefaultAcpiLayout.image + 0x100 <= kSmbiosBase,
              "the ACPI tables lie in the reserved region, below the SMBIOS tables");
constexpr size_t kSetupVariableSize = 1200;

void Put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
  v[off] = static_cast<uint8_t>(x);
  v[off + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}
void Put32(std::array<uint8_t, 4096>& v, size_t off, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

void DefaultCmos(CmosState& c) {
  // Bank 0: RTC at 2026-12-22 12:00:00 (BCD), status registers, century.
  const uint8_t rtc[] = {0x00, 0x00, 0x00, 0x00, 0x12, 0x00, 0x03, 0x22, 0x12, 0x26, 0x26, 0x02, 0x00, 0x80};
  std::memcpy(c.bank[0].data(), rtc, sizeof rtc);
  c.bank[0][0x32] = 0x20;
  // Bank 1: option bytes of both checksummed ranges.
  const uint8_t low[12] = {0x05, 0x01, 0x00, 0x20, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(c.bank[1].data() + kCmosSumLow.first, low, sizeof low);
  const uint8_t high[12] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(c.bank[1].data() + kCmosSumHigh.first, high, sizeof high);
  CmosFixChecksum(&c, kCmosSumLow);
  CmosFixChecksum(&c, kCmosSumHigh);
}

void DefaultEc(EcState& ec) {
  EcInstallDefaultCommands(&ec);
  ec.ram[kEcRamControl] = 0x00;  // EC addressed, ports 0x66/0x62
  ec.ram[kEcRamTurbo] = 0x08;    // turbo allowed by the EC
  ec.ram[kEcRamSwitchState] = 0x00;
  ec.ram[kEcRamIdentity0] = 0x2C;  // identification bytes the EC reports in its RAM
  ec.ram[kEcRamIdentity1] = 0x11;
  ec.ram[kEcRamIdentity2] = 0x07;
  ec.regs[kEcRegOption] = 0x00;  // bit 3 off
  ec.features = 0x0C;
  // Smart battery: cycle count, manufacture date (2025-06-14), serial number,
  // manufacturer and device names.
  ec.battery.words[0x17] = 35;
  ec.battery.words[0x1B] = static_cast<uint16_t>((2025 - 1980) << 9 | 6 << 5 | 14);
  ec.battery.words[0x1C] = 0x0A2B;
  const char* maker = "SANYO";
  const char* device = "45N1001";
  ec.battery.blocks[0x20] = std::vector<uint8_t>(maker, maker + std::strlen(maker));
  ec.battery.blocks[0x30] = std::vector<uint8_t>(device, device + std::strlen(device));
}

void DefaultPci(PciState& pci) {
  pci.Add(kHostBridgeBdf, kVendorIntel, 0x0154, 0x060000);
  PciFunction* igd = pci.Add(kIntegratedGraphicsBdf, kVendorIntel, 0x0166, 0x030000);
  Put32(igd->config, kIgdOpRegionRegister, static_cast<uint32_t>(kOpRegionBase));
  PciFunction* xhci = pci.Add(kXhciBdf, kVendorIntel, 0x1E31, 0x0C0330);
  Put32(xhci->config, kPciBar0, 0xF7F00004);  // 64-bit memory BAR
  PciFunction* ehci = pci.Add(kEhciBdf, kVendorIntel, 0x1E26, 0x0C0320);
  Put32(ehci->config, kPciBar0, 0xF7F18000);
  PciFunction* lpc = pci.Add(kLpcBridgeBdf, kVendorIntel, 0x1E57, 0x060100);
  Put32(lpc->config, kLpcAcpiBase, kPowerOnAcpiBase | 1u);                            // I/O space
  lpc->config[kLpcAcpiControl] = 0x80;                                                // ACPI decode enabled
  pci.Add(kSataBdf, kVendorIntel, 0x1E03, 0x010601)->config[kPciRevisionId] = 0x04;   // SATA (AHCI)
  pci.Add(kSata2Bdf, kVendorIntel, 0x1E08, 0x010185)->config[kPciRevisionId] = 0x05;  // second SATA (IDE mode)
  SetDiscreteAdapter(&pci, kVendorAmd);                            // switchable graphics: AMD part at 1:0.0
  AddRootPort(&pci, 2);                                            // PCI Express root port 0:28.0, secondary bus 2
  SetNetworkController(&pci, kVendorAtheros, kNetworkDefaultBar);  // network controller at 2:0.0
}

// The operation region's level table: per level 0..7 the brightness byte
// the graphics driver programs, and a zero byte.
std::vector<uint8_t> DefaultLevelTable() {
  const uint8_t levels[kOpRegionLevels] = {0x0D, 0x26, 0x40, 0x66, 0x8C, 0xB3, 0xD9, 0xFF};
  std::vector<uint8_t> t;
  for (uint8_t b : levels) t.insert(t.end(), {b, 0x00});
  return t;
}

std::vector<uint8_t> DefaultSetupVariable() {
  std::vector<uint8_t> v(kSetupVariableSize, 0);
  Put16(v, proto::kSetupOsLevelYear, 2012);
  v[121] = 2;  // firmware-table kind: the SMBIOS window word is served
  v[425] = 1;  // turbo may be enabled again
  v[446] = 1;  // turbo control on
  v[600] = 1;  // capability present
  Put32(v, proto::kSetupSmbiosEntry, kSmbiosEntryBase);
  Put32(v, proto::kSetupSmbiosTable, kSmbiosTableBase);
  for (const auto& [offset, value] : AcpiSetupFields(kDefaultAcpiLayout)) Put32(v, offset, value);
  return v;
}

// Device path of the firmware volume the image came from, and its file name.
std::vector<uint8_t> DefaultDevicePath() {
  return {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // ACPI PNP0A03
          0x01, 0x01, 0x06, 0x00, 0x00, 0x1F,                                      // PCI 0:31.0
          0x7F, 0xFF, 0x04, 0x00};
}
std::vector<uint8_t> DefaultFilePath() {
  const char* name = "\\PlatSmm.efi";
  std::vector<uint8_t> p = {0x04, 0x04, 0x00, 0x00};
  for (const char* c = name; *c; ++c) {
    p.push_back(static_cast<uint8_t>(*c));
    p.push_back(0);
  }
  p.push_back(0);
  p.push_back(0);
  p[2] = static_cast<uint8_t>(p.size());
  for (uint8_t b : {0x7F, 0xFF, 0x04, 0x00}) p.push_back(b);
  return p;
}

}  // namespace

MachineConfig DefaultMachineConfig() {
  MachineConfig c;
  c.services.fill(ServiceMode::Present);
  DefaultCmos(c.devices.cmos);
  DefaultEc(c.devices.ec);
  DefaultPci(c.devices.pci);
  c.devices.pm.pm1_enable = 0x0100;                   // power-button enable
  c.devices.usb.xhci.regs[kXhciStepRegister] = 0x13;  // bit 4 set; the USB register step clears it
  c.devices.msrs[0x1A0] = 0x0000000000850089ULL;      // IA32_MISC_ENABLE, turbo allowed
  // Switch lines as the stored switch states (both off) leave them: the
  // second switch's line high (inverted), the first switch's low.
  c.devices.switch_lines.second = kSwitchLineBit;
  c.devices.switch_lines.first = 0;
  // SMRAM as the processor's SMRR pair marks it: 0x02000000..0x03FFFFFF, write-back;
  // its top 512 KB are the firmware's SMM part. IA32_MTRRCAP reports the pair (bit 11).
  static_assert(kSmramBase == 0x02000000 && kSmramSize == 0x02000000, "the SMRR pair below describes SMRAM");
  c.devices.msrs[0xFE] = 0x0D0A;
  c.devices.msrs[0x1F2] = 0x02000006;
  c.devices.msrs[0x1F3] = 0xFE000800;
  // The SMM access service reports the same region.
  c.smram_map = {{kSmramBase, kSmramBase, kSmramSize, kSmramStateClosedCacheable}};
  c.devices.flash.Program(kFlashDefaultOptionByte, {0x41});
  c.devices.flash.Program(kFlashBootModeLock, {0x00});                          // unlocked
  c.devices.flash.Program(kFlashIdentificationWord, {0x34, 0x12, 0x46, 0x00});  // 0x1234, its sum 0x46 above it
  c.devices.flash.Program(kFlashPasswordAddress, {0x00});                       // no password stored

  c.ram = {{"acpi-nvs", kAcpiNvsBase, kAcpiNvsSize},
           {"reserved", kReservedBase, kReservedSize},
           {"scratch", kScratchRamBase, kScratchRamSize}};
  c.mailbox_base = kMailboxBase;
  c.mailbox_size = kMailboxSize;
  c.oslevel_base = kOsLevelBase;
  c.oslevel_size = kOsLevelSize;
  c.setup_base = kSetupDataBase;
  c.setup_size = kSetupDataSize;
  c.memory.push_back({kOsLevelBase, {0xDC, 0x07, 0x00, 0x00}});  // OS level year 2012
  c.memory.push_back({kOpRegionBase + kOpRegionLevelTable, DefaultLevelTable()});
  // Brightness percentage of each level 0..7, as ACPI fills them in.
  c.memory.push_back({kMailboxBase + 803, {5, 15, 25, 40, 55, 70, 85, 100}});
  SmbiosTables smbios =
      BuildSmbiosTables({"Notebook Systems", "PSMM 1.23 (PSB0123)", "12/01/2026", 1, 23, 1, 5}, kSmbiosTableBase);
  c.memory.push_back({kSmbiosEntryBase, smbios.entry_point});
  c.memory.push_back({kSmbiosTableBase, smbios.table});
  for (MemoryInit& table : BuildAcpiTables(kDefaultAcpiLayout)) c.memory.push_back(std::move(table));
  std::vector<uint8_t> setup = DefaultSetupVariable();
  c.variables.Set(u"Setup", guids::kSetupVariable, 7, setup.size(), setup.data());
  c.device_path = DefaultDevicePath();
  c.file_path = DefaultFilePath();
  return c;
}

}  // namespace sim
