// The ACPI tables in memory as the driver reaches them: the header layout,
// the RSDP's two list addresses, and a table taken only when its whole
// length lies where the driver may touch it. Every address here comes from
// memory the operating system can rewrite.
#pragma once

#include <stdint.h>

#include "hw/smram_check.h"

namespace services {

constexpr uint32_t kAcpiHeaderSize = 36;
constexpr uint32_t kAcpiLengthOffset = 4;      // u32
constexpr uint32_t kAcpiChecksumOffset = 9;
constexpr uint32_t kAcpiOemIdOffset = 10;      // 6 bytes, then the 8-byte OEM table ID
constexpr uint32_t kAcpiListEntries = kAcpiHeaderSize;  // RSDT u32 / XSDT u64 entries from here
constexpr uint32_t kRsdtEntrySize = 4;
constexpr uint32_t kXsdtEntrySize = 8;
constexpr uint32_t kRsdpRsdtOffset = 16;       // u32
constexpr uint32_t kRsdpXsdtOffset = 24;       // u64
constexpr uint32_t kRsdpUsedSize = kRsdpXsdtOffset + 8;
constexpr uint32_t kFadtDsdtOffset = 40;       // u32

// A table whose header and whole length may be read and written.
struct AcpiTable {
  uint64_t address;
  uint32_t length;  // read once from the header
};

// True, with the table filled in, when the header at address lies outside
// SMRAM, its length is at least minLength (never below the 36 bytes of a
// header) and [address, address + length) lies outside SMRAM and does not
// wrap. The length is read once; the caller uses the copy.
// Caution: outside input (address and the table's length).
bool TakeAcpiTable(uint64_t address, hw::AddressSource source, uint32_t minLength, AcpiTable* table);

// The RSDP at SetupData[603..606]: the RSDT address and the XSDT address,
// read once each; false when the RSDP is not where the driver may read.
// Caution: outside input (SetupData and the RSDP).
bool ReadRsdp(uint64_t* rsdt, uint64_t* xsdt);

// Checksum byte := 0, then the two's complement of the 8-bit sum of the
// table's length bytes. Loop bound: table.length.
void RecomputeAcpiChecksum(const AcpiTable& table);

}  // namespace services
