#include "services/acpi_tables.h"

#include "platform/cpu.h"
#include "setup_data.h"

namespace services {

bool TakeAcpiTable(uint64_t address, hw::AddressSource source, uint32_t minLength, AcpiTable* table) {
  if (minLength < kAcpiHeaderSize) minLength = kAcpiHeaderSize;
  if (!hw::RangeUsable(address, kAcpiHeaderSize, source)) return false;
  uint32_t length = cpu::MemRead32(address + kAcpiLengthOffset);
  if (length < minLength || !hw::RangeUsable(address, length, source)) return false;
  *table = {address, length};
  return true;
}

bool ReadRsdp(uint64_t* rsdt, uint64_t* xsdt) {
  uint64_t rsdp = SetupRead32(kSetupAcpiRsdp);
  if (!hw::RangeUsable(rsdp, kRsdpUsedSize, hw::AddressSource::Field32)) return false;
  *rsdt = cpu::MemRead32(rsdp + kRsdpRsdtOffset);
  *xsdt = cpu::MemRead64(rsdp + kRsdpXsdtOffset);
  return true;
}

void RecomputeAcpiChecksum(const AcpiTable& table) {
  cpu::MemWrite8(table.address + kAcpiChecksumOffset, 0);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < table.length; ++i) sum = static_cast<uint8_t>(sum + cpu::MemRead8(table.address + i));
  cpu::MemWrite8(table.address + kAcpiChecksumOffset, static_cast<uint8_t>(-sum));
}

}  // namespace services
