#include "services/acpi_table_switch.h"

#include "driver_state.h"
#include "hw/bytes.h"
#include "hw/cmos_map.h"
#include "platform/cpu.h"
#include "services/acpi_tables.h"
#include "setup_data.h"

namespace services {

namespace {

using hw::AddressSource;

// OEM ID and OEM table ID of the vendor table, as its header holds them.
constexpr uint8_t kVendorOemIds[] = {'Q', 'O', 'R', 'V', 'E', 'L', 'P', 'a', 'v', 'R', 'u', 'n', 0, 0};
constexpr uint32_t kFadtMinLength = kFadtDsdtOffset + 4;

bool IsVendorTable(const AcpiTable& t) {
  for (uint32_t i = 0; i < sizeof kVendorOemIds; ++i)
    if (cpu::MemRead8(t.address + kAcpiOemIdOffset + i) != kVendorOemIds[i]) return false;
  return true;
}

// Copies the image over the DSDT found through the RSDT's first entry (the
// FADT) and zeroes what is left of the old DSDT behind it. Loop bounds: the
// image length, and the old DSDT length.
void ReplaceDsdt(const AcpiTable& rsdt) {
  uint64_t image = SetupRead32(kSetupDsdtImage);
  uint32_t length = SetupRead32(kSetupDsdtImageLength);
  if (image == 0 || length == 0) return;
  if (rsdt.length < kAcpiListEntries + kRsdtEntrySize) return;
  AcpiTable fadt, dsdt;
  if (!TakeAcpiTable(cpu::MemRead32(rsdt.address + kAcpiListEntries), AddressSource::Field32, kFadtMinLength, &fadt))
    return;
  if (!TakeAcpiTable(cpu::MemRead32(fadt.address + kFadtDsdtOffset), AddressSource::Field32, 0, &dsdt)) return;
  uint32_t written = length > dsdt.length ? length : dsdt.length;
  if (!hw::RangeUsable(image, length, AddressSource::Field32) ||
      !hw::RangeUsable(dsdt.address, written, AddressSource::Field32))
    return;
  hw::MovePhys(dsdt.address, image, length);
  if (dsdt.length > length) hw::FillPhys(dsdt.address + length, 0, dsdt.length - length);
}

// Takes the first vendor table from the second entry on out of the list:
// the last entry moves into its place and the list shrinks by one entry.
// The RSDT's copy of the table is zeroed first (zero). Loop bound: the
// entries the list's length holds.
void RemoveVendorEntry(const AcpiTable& list, uint32_t width, bool zero) {
  uint32_t entries = (list.length - kAcpiListEntries) / width;
  for (uint32_t i = 1; i < entries; ++i) {
    uint64_t entry = list.address + kAcpiListEntries + uint64_t{i} * width;
    AcpiTable vendor;
    if (!TakeAcpiTable(cpu::MemRead32(entry), AddressSource::Field32, 0, &vendor) || !IsVendorTable(vendor)) continue;
    if (zero) hw::FillPhys(vendor.address, 0, vendor.length);
    uint64_t last = list.address + kAcpiListEntries + uint64_t{entries - 1} * width;
    if (entry != last) cpu::MemWrite32(entry, cpu::MemRead32(last));
    cpu::MemWrite32(last, 0);
    AcpiTable shorter = {list.address, list.length - width};
    cpu::MemWrite32(list.address + kAcpiLengthOffset, shorter.length);
    RecomputeAcpiChecksum(shorter);
    return;
  }
}

void Switch() {
  uint64_t rsdtAddress, xsdtAddress;
  if (!ReadRsdp(&rsdtAddress, &xsdtAddress)) return;
  AcpiTable rsdt, xsdt;
  bool haveRsdt = TakeAcpiTable(rsdtAddress, AddressSource::Field32, 0, &rsdt);
  bool haveXsdt = TakeAcpiTable(xsdtAddress, AddressSource::Wide, 0, &xsdt);
  if (haveRsdt) ReplaceDsdt(rsdt);
  // The XSDT goes first: zeroing the vendor table in the RSDT step wipes
  // the header by which both steps recognise it.
  if (haveXsdt) RemoveVendorEntry(xsdt, kXsdtEntrySize, false);
  if (haveRsdt) RemoveVendorEntry(rsdt, kRsdtEntrySize, true);
}

}  // namespace

void SwitchAcpiTables() {
  if (gDriver.acpiSwitch.switched == 0) {
    gDriver.acpiSwitch.switched = 1;
    Switch();
  }
  if (hw::CmosReadField(hw::kCmosTableSwitchFlag) == 1) hw::CmosWriteField(hw::kCmosTableSwitchFlag, 0);
}

}  // namespace services
