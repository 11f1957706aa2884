#include "services/acpi_table.h"

#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace services {

bool AcpiRootLists(uint64_t* rsdt, uint64_t* xsdt) {
  uint64_t rsdp = SetupRead32(kSetupAcpiRsdp);
  if (!hw::RangeUsable(rsdp, kRsdpReadSize, hw::AddressSource::Field32)) return false;
  *rsdt = cpu::MemRead32(rsdp + kRsdpRsdt);
  *xsdt = cpu::MemRead64(rsdp + kRsdpXsdt);
  return true;
}

bool AcpiTableLength(uint64_t address, hw::AddressSource source, uint32_t room, uint32_t max, uint32_t* length) {
  if (!hw::RangeUsable(address, kAcpiHeaderSize, source)) return false;
  uint32_t n = cpu::MemRead32(address + kAcpiLength);
  if (n < kAcpiHeaderSize || n > max || max - n < room) return false;
  if (!hw::RangeUsable(address, uint64_t{n} + room, source)) return false;
  *length = n;
  return true;
}

[[gnu::noinline]] void AcpiSeal(uint64_t table, uint32_t length) {
  cpu::MemWrite32(table + kAcpiLength, length);
  cpu::MemWrite8(table + kAcpiChecksum, 0);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + cpu::MemRead8(table + i));
  cpu::MemWrite8(table + kAcpiChecksum, static_cast<uint8_t>(0x100 - sum));
}

void AcpiDropEntry(uint64_t list, uint32_t length, uint32_t at, uint32_t width, uint32_t lastLow) {
  uint32_t last = length - width;
  cpu::MemWrite32(list + at, lastLow);  // the last one itself: no change
  cpu::MemWrite32(list + last, 0);
}

}  // namespace services
