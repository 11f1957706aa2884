// ACPI tables of the simulated machine: how they are laid out, how the
// default machine builds them, and a walk that finds them again in memory
// (for `platsmm acpi ...` and the tests).
//
// The default machine (kDefaultAcpiLayout) puts them in its "reserved" RAM
// region, below the SMBIOS tables at 0x7F1F0000, all outside SMRAM
// (0x02000000..0x03FFFFFF) and outside the scripts' RAM at 0x10000000:
//
//   0x7F100000  RSDP, revision 2, 36 bytes     SetupData[603..606]
//   0x7F100040  RSDT, 48 bytes + 4 bytes room  RSDP + 16
//   0x7F100080  XSDT, 60 bytes + 8 bytes room  RSDP + 24
//   0x7F100100  FADT "FACP", 244 bytes         RSDT/XSDT entry 0
//   0x7F100200  DSDT, 128 bytes                FADT + 40 (u32) and + 140 (u64)
//   0x7F100300  vendor table "SSDT", 64 bytes  RSDT/XSDT entry 1; OEM ID "QORVEL",
//                                              OEM table ID "PavRun" 00 00
//   0x7F100380  "HPET", 56 bytes               RSDT/XSDT entry 2
//   0x7F100400  key table "MDSM", 85 bytes     SetupData[631..634]; listed nowhere
//   0x7F100500  alternative DSDT image, 96 bytes  SetupData[607..610], its length
//                                              in SetupData[611..614]
//
// Both lists hold the same three entries in the same order (FADT, vendor
// table, HPET); behind each list's length lie zero bytes for one more entry,
// and the next table starts only after them. Every checksum is valid,
// the RSDP's extended one included. The key table is as a hide leaves it:
// body 0xFF, checksum byte 0x60; its creator revision is chosen so that
// this fixed byte makes the table's sum 0 (renaming it "MSDM" keeps the sum,
// so a hidden key table always checksums). The DSDT and the image are
// one AML Name object (TVER = 1 in the DSDT, 2 in the image) padded with
// Noop opcodes; the image is shorter than the DSDT.
//
// A machine file moves or changes them through the `memory.ADDR` and
// `variable.Setup` keys, as it does the SMBIOS tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/caller_protocol.h"
#include "sim/machine.h"
#include "sim/machine_layout.h"

namespace sim {

// --- Layout (ACPI) ---
constexpr uint32_t kAcpiHeaderSize = 36;
constexpr uint32_t kAcpiLengthOffset = 4;  // u32
constexpr uint32_t kAcpiChecksumOffset = 9;
constexpr uint32_t kAcpiOemIdOffset = 10;       // 6 bytes
constexpr uint32_t kAcpiOemTableIdOffset = 16;  // 8 bytes
constexpr uint32_t kRsdpSize = 36;
constexpr uint32_t kRsdpFirstChecksumSize = 20;  // checksum byte 8 covers bytes 0..19
constexpr uint32_t kRsdpRsdtOffset = 16;         // u32
constexpr uint32_t kRsdpLengthOffset = 20;       // u32
constexpr uint32_t kRsdpXsdtOffset = 24;         // u64
constexpr uint32_t kRsdpExtendedChecksumOffset = 32;
constexpr uint32_t kFadtLength = 244;
constexpr uint32_t kFadtDsdtOffset = 40;    // u32
constexpr uint32_t kFadtXDsdtOffset = 140;  // u64
constexpr uint32_t kKeyTableLength = 85;
constexpr uint32_t kKeyTableBodySize = 49;
constexpr uint8_t kKeyTableHiddenChecksum = 0x60;

// SetupData fields that hold table addresses, as the caller's protocol places them.
constexpr uint32_t kSetupRsdpAddress = proto::kSetupAcpiRsdp;
constexpr uint32_t kSetupImageAddress = proto::kSetupDsdtImage;
constexpr uint32_t kSetupImageLength = proto::kSetupDsdtImageLength;
constexpr uint32_t kSetupKeyTableAddress = proto::kSetupKeyTable;

struct AcpiLayout {
  uint32_t rsdp, rsdt, xsdt, fadt, dsdt, vendor, hpet, key_table, image;
};
constexpr AcpiLayout kDefaultAcpiLayout = {kAcpiTablesBase,         kAcpiTablesBase + 0x040, kAcpiTablesBase + 0x080,
                                           kAcpiTablesBase + 0x100, kAcpiTablesBase + 0x200, kAcpiTablesBase + 0x300,
                                           kAcpiTablesBase + 0x380, kAcpiTablesBase + 0x400, kAcpiTablesBase + 0x500};

// Sum of bytes modulo 256.
uint8_t ByteSum(const std::vector<uint8_t>& bytes, size_t first, size_t count);

// The tables at the layout's addresses, to be written into RAM at power-on.
std::vector<MemoryInit> BuildAcpiTables(const AcpiLayout& at);
// The SetupData fields pointing at them: (offset, u32 value) pairs.
std::vector<std::pair<uint32_t, uint32_t>> AcpiSetupFields(const AcpiLayout& at);

// --- Finding them in memory ---

// One table as memory shows it now.
struct AcpiTableView {
  std::string signature;  // 4 characters ("RSDP" for the RSDP); unprintable ones as '.'
  uint64_t address = 0;
  uint32_t length = 0;  // from its header (36 for the RSDP)
  bool mapped = false;  // its header is in mapped memory
  // A length from 36 to kAcpiViewMaxLength, all bytes mapped, and the
  // checksum (both, for the RSDP) valid over the length.
  bool valid = false;
  // Where it was found, space-separated: "setup.603" (the RSDP's field),
  // "rsdp.rsdt", "rsdp.xsdt", "rsdt", "xsdt", "fadt.dsdt", "fadt.x-dsdt",
  // "setup.631" (the key table), "setup.607" (the image, when its length is not 0).
  std::string via;
};

// Tables longer than this are not read past their header.
constexpr uint32_t kAcpiViewMaxLength = 0x10000;

// The table at address, read from its header.
AcpiTableView ViewAcpiTable(Machine& m, uint64_t address);
// Every table reachable from SetupData: the RSDP, the RSDT and the XSDT,
// the tables they list, the FADT's DSDT, the key table and the alternative
// image. Each address once, in that order; "via" names every source.
std::vector<AcpiTableView> WalkAcpiTables(Machine& m);
// The RSDT's (width 4) or XSDT's (width 8) entries as their header length
// gives them; empty when the list is not found.
std::vector<uint64_t> AcpiListEntries(Machine& m, unsigned width);

}  // namespace sim
