// The key table: an ACPI table the firmware leaves at SetupData[631..634]
// for the key store's data item. Published it is "MSDM", listed last in
// the RSDT and the XSDT, its 49-byte body the data item from flash; hidden
// it is "MDSM", listed in neither, its body 0xFF and its checksum byte the
// fixed value 0x60. The key store publishes after a commit and hides after
// an erase.
//
// The RSDP, RSDT, XSDT and key-table addresses and the lists' lengths are
// the OS's to rewrite. Each is read once, and a call changes no table
// unless the RSDP, the key table's 85 bytes, and each list over its length
// (for a publish, plus the room for one more entry) lie outside SMRAM, and
// each list's length is from 36 up to 64 entries, a publish's room
// counted. A key-table address of 0 is no table.
#pragma once

#include <stdint.h>

namespace services {

constexpr uint8_t kKeyTablePublish = 1;
constexpr uint8_t kKeyTableHide = 2;

// Publishes (mode 1) or hides (mode 2) the key table; any other mode does
// nothing.
// Caution: outside input (the tables' addresses and lengths in memory).
void KeyTable(uint8_t mode);

}  // namespace services
