#include "services/acpi_table_switch.h"

#include "state/driver_state.h"
#include "hw/bytes.h"
#include "hw/cmos_map.h"
#include "platform/cpu.h"
#include "services/acpi_table.h"
#include "setup/setup_data.h"

namespace services {

namespace {

using hw::AddressSource;

// OEM ID and OEM table ID of the vendor table, as its header holds them.
constexpr uint8_t kVendorIds[] = {'Q', 'O', 'R', 'V', 'E', 'L', 'P', 'a', 'v', 'R', 'u', 'n', 0, 0};
static_assert(kAcpiOemTableId == kAcpiOemId + 6, "the two IDs follow each other");
constexpr uint32_t kFadtMinLength = kFadtDsdt + 4;
// The FADT is only read at one field, so its length is limited only by the
// range check (below 4 GB); the lists by the longest list followed.
constexpr uint32_t kAnyLength = 0xFFFFFFFF;
// The longest DSDT, image or vendor table the switch copies or zero-fills.
// Their lengths are in memory the operating system can write, and each
// byte costs SMM time: at this bound one switch holds SMM for about 21 ms
// with the image in RAM, but about 1.06 s with it in memory-mapped flash
// (the image address is the OS's to aim, and a flash read takes about 1 us),
// against more than an hour for lengths near 4 GB. A notebook's DSDT is
// tens to a few hundred KB.
constexpr uint32_t kSwitchedTableMaxLength = 0x100000;

struct Table {
  uint64_t address;
  uint32_t length;  // read once from its header
};

// A table whose header and whole length may be read and written.
// Caution: outside input (address and the length in memory).
bool Take(uint64_t address, AddressSource source, uint32_t max, Table* t) {
  t->address = address;
  return AcpiTableLength(address, source, 0, max, &t->length);
}

bool IsVendorTable(uint64_t table) {
  for (uint32_t i = 0; i < sizeof kVendorIds; ++i)
    if (cpu::MemRead8(table + kAcpiOemId + i) != kVendorIds[i]) return false;
  return true;
}

// Copies the image over the DSDT found through the RSDT's first entry (the
// FADT) and zeroes what is left of the old DSDT behind it. Loop bounds: the
// image length, and the old DSDT length.
void ReplaceDsdt(const Table& rsdt) {
  uint64_t image = SetupRead32(kSetupDsdtImage);
  uint32_t length = SetupRead32(kSetupDsdtImageLength);
  if (image == 0 || length == 0 || length > kSwitchedTableMaxLength || rsdt.length < kAcpiHeaderSize + kRsdtEntrySize)
    return;
  Table fadt, dsdt;
  if (!Take(cpu::MemRead32(rsdt.address + kAcpiHeaderSize), AddressSource::Field32, kAnyLength, &fadt) ||
      fadt.length < kFadtMinLength)
    return;
  if (!Take(cpu::MemRead32(fadt.address + kFadtDsdt), AddressSource::Field32, kSwitchedTableMaxLength, &dsdt)) return;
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
// entries of the list, at most kAcpiListMaxEntries.
void RemoveVendorEntry(const Table& list, uint32_t width, bool zero) {
  for (uint32_t at = kAcpiHeaderSize + width; at + width <= list.length; at += width) {
    Table vendor;
    uint32_t entry = cpu::MemRead32(list.address + at);
    if (!Take(entry, AddressSource::Field32, kSwitchedTableMaxLength, &vendor) || !IsVendorTable(vendor.address))
      continue;
    if (zero) hw::FillPhys(vendor.address, 0, vendor.length);
    // The last whole entry; a length that is no whole number of entries
    // leaves its odd bytes behind it.
    uint32_t end = list.length - (list.length - kAcpiHeaderSize) % width;
    uint32_t last = end - width;  // read here unless the scan stopped on it
    AcpiDropEntry(list.address, end, at, width, at == last ? entry : cpu::MemRead32(list.address + last));
    AcpiSeal(list.address, list.length - width);
    return;
  }
}

void Switch() {
  uint64_t rsdtAddress, xsdtAddress;
  if (!AcpiRootLists(&rsdtAddress, &xsdtAddress)) return;
  Table rsdt, xsdt;
  bool haveRsdt = Take(rsdtAddress, AddressSource::Field32, kRsdtMaxLength, &rsdt);
  bool haveXsdt = Take(xsdtAddress, AddressSource::Field32, kXsdtMaxLength, &xsdt);  // below 4 GB too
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
