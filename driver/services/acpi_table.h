// ACPI tables in memory as the key-table publisher and the table switch
// edit them: the header and root-pointer layout, the checked reads of the
// RSDT and XSDT addresses and of a table's length, and the two edits both
// make (an entry dropped from a list, a length stored with its checksum).
// Every address and length here comes from memory the OS can write.
#pragma once

#include <stdint.h>

#include "hw/smram_check.h"

namespace services {

// Header: signature 0..3, u32 length 4..7, checksum byte 9, OEM ID 10..15,
// OEM table ID 16..23.
constexpr uint32_t kAcpiHeaderSize = 36;
constexpr uint32_t kAcpiLength = 4;
constexpr uint32_t kAcpiChecksum = 9;
constexpr uint32_t kAcpiOemId = 10;
constexpr uint32_t kAcpiOemTableId = 16;
// RSDP: u32 RSDT address at 16, u64 XSDT address at 24.
constexpr uint32_t kRsdpRsdt = 16;
constexpr uint32_t kRsdpXsdt = 24;
constexpr uint32_t kRsdpReadSize = 32;  // the RSDP bytes read, up to the XSDT address's end
// FADT: u32 DSDT address at 40.
constexpr uint32_t kFadtDsdt = 40;
// List entries from offset 36 on: u32 in the RSDT, u64 in the XSDT.
constexpr uint32_t kRsdtEntrySize = 4;
constexpr uint32_t kXsdtEntrySize = 8;
// Longest list followed: 64 entries, room for a new one included.
constexpr uint32_t kAcpiListMaxEntries = 64;
constexpr uint32_t kRsdtMaxLength = kAcpiHeaderSize + kRsdtEntrySize * kAcpiListMaxEntries;
constexpr uint32_t kXsdtMaxLength = kAcpiHeaderSize + kXsdtEntrySize * kAcpiListMaxEntries;

// A signature as the u32 its four bytes read as.
constexpr uint32_t AcpiSignature(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// The RSDT and XSDT addresses of the RSDP at SetupData[603..606], each
// read once; false when the RSDP's bytes are not usable.
// Caution: outside input (the RSDP address).
bool AcpiRootLists(uint64_t* rsdt, uint64_t* xsdt);

// Reads the length of the table at address once, after checking its
// header. True, with *length, when 36 <= length, length + room <= max, and
// [address, address + length + room) is usable: the table and room bytes
// behind it.
// Caution: outside input (address and the length in memory).
bool AcpiTableLength(uint64_t address, hw::AddressSource source, uint32_t room, uint32_t max, uint32_t* length);

// Stores length in the table's header and the checksum over it. The caller
// has checked [table, table + length).
void AcpiSeal(uint64_t table, uint32_t length);

// Drops the list entry at offset at of a list of length bytes and entries
// of width bytes: the last entry's low 32 bits, as the caller read them
// (lastLow), move into it, then the last entry's become 0 (so dropping the
// last entry only clears it). The length and the checksum are the caller's
// to store.
void AcpiDropEntry(uint64_t list, uint32_t length, uint32_t at, uint32_t width, uint32_t lastLow);

}  // namespace services
