// SetupData, the live copy of the Setup variable shared by every subsystem:
// the offsets of the fields the driver reads or writes, and access at its
// physical address. Each access is a single access of the stated width.
#pragma once

#include <stdint.h>

#include "state/driver_state.h"
#include "platform/cpu.h"

constexpr uint32_t kSetupStorageSelector = 57;        // nonzero: the storage controller at 0:31.2, else 0:31.5
constexpr uint32_t kSetupOsLevelYear = 114;           // u16, copy of the OS level year
constexpr uint16_t kOsLevelYearNewer = 2006;          // years below it are an old OS
constexpr uint32_t kSetupModeByte = 121;              // firmware-table kind; "BMD" reports it minus 1, "USM" needs 2
constexpr uint32_t kSetupOptionInverted = 128;        // 0 = option on (M[48], M[53])
constexpr uint32_t kSetupTurboReenable = 425;         // 0 keeps turbo from being enabled again
constexpr uint32_t kSetupTurboControl = 446;          // 0 makes sub-function 0xFC do nothing
constexpr uint32_t kSetupBootModeLock = 574;          // 0 lets the "FEFI"/"FCSM" words change the boot mode
constexpr uint32_t kSetupOption589 = 589;             // option of M[54]
constexpr uint32_t kSetupCapability = 600;            // 1 = capability present
constexpr uint32_t kSetupFeatureCodesWithheld = 601;  // 1 = the feature registers' table entries are not published
constexpr uint32_t kSetupAcpiRsdp = 603;              // u32 address of the ACPI RSDP
constexpr uint32_t kSetupDsdtImage = 607;             // u32 address of the alternative DSDT image
constexpr uint32_t kSetupDsdtImageLength = 611;       // u32 length of that image
constexpr uint32_t kSetupSmbiosEntry = 623;           // u32 address of the SMBIOS entry point
constexpr uint32_t kSetupSmbiosTable = 627;           // u32 address of the SMBIOS structure table
constexpr uint32_t kSetupKeyTable = 631;              // u32 address of the key table (MSDM)

inline uint8_t SetupRead8(uint32_t offset) { return cpu::MemRead8(gDriver.core.setupData + offset); }
inline void SetupWrite8(uint32_t offset, uint8_t value) { cpu::MemWrite8(gDriver.core.setupData + offset, value); }
inline uint16_t SetupRead16(uint32_t offset) { return cpu::MemRead16(gDriver.core.setupData + offset); }
inline void SetupWrite16(uint32_t offset, uint16_t value) { cpu::MemWrite16(gDriver.core.setupData + offset, value); }
// Four byte reads, little-endian: the address fields need not be aligned.
inline uint32_t SetupRead32(uint32_t offset) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= static_cast<uint32_t>(SetupRead8(offset + i)) << (8 * i);
  return v;
}
