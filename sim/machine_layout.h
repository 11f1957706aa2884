// Where the default machine keeps things: its RAM ranges, the blocks it
// hands the driver, the places of its ACPI and SMBIOS tables, and its
// flash blocks with the bytes it programs in them. The default machine,
// the state directory, the fuzzer and the tests name them from here.
#pragma once

#include <cstdint>

namespace sim {

// --- ACPI NVS: the blocks handed to the driver ---
constexpr uint64_t kAcpiNvsBase = 0x7F000000;
constexpr uint64_t kAcpiNvsSize = 0x00100000;
constexpr uint64_t kMailboxBase = kAcpiNvsBase;
constexpr uint64_t kMailboxSize = 0x2000;
constexpr uint64_t kOsLevelBase = kAcpiNvsBase + 0x2000;
constexpr uint64_t kOsLevelSize = 0x100;
constexpr uint64_t kSetupDataBase = kAcpiNvsBase + 0x3000;
constexpr uint64_t kSetupDataSize = 0x1000;
constexpr uint64_t kOpRegionBase = kAcpiNvsBase + 0x4000;  // integrated graphics operation region

// --- Reserved: the ACPI tables, then the SMBIOS tables ---
constexpr uint64_t kReservedBase = 0x7F100000;
constexpr uint64_t kReservedSize = 0x00100000;
constexpr uint32_t kAcpiTablesBase = 0x7F100000;
constexpr uint32_t kSmbiosBase = 0x7F1F0000;  // the SMBIOS tables, read only to the driver
constexpr uint64_t kSmbiosSize = 0x00010000;
constexpr uint32_t kSmbiosEntryBase = kSmbiosBase;  // the entry point, then its structure table
constexpr uint32_t kSmbiosTableBase = kSmbiosBase + 0x100;
static_assert(kAcpiTablesBase >= kReservedBase && kSmbiosBase + kSmbiosSize <= kReservedBase + kReservedSize,
              "the ACPI and SMBIOS tables lie in the reserved region");

// --- Scratch: physical memory nothing uses, for scripts ---
constexpr uint64_t kScratchRamBase = 0x10000000;
constexpr uint64_t kScratchRamSize = 0x01000000;

// --- Flash: the blocks the driver reads and rewrites, kept by a state directory ---
constexpr uint64_t kFlashParameterBlockA = 0xFFB18000;
constexpr uint64_t kFlashParameterBlockB = 0xFFB19000;
constexpr uint64_t kFlashDefaultsBlock = 0xFFEC3000;
constexpr uint64_t kFlashDefaultOptionByte = kFlashDefaultsBlock;             // factory default of the option byte
constexpr uint64_t kFlashBootModeLock = kFlashParameterBlockA + 0x600;        // 0: the boot mode may change
constexpr uint64_t kFlashPresetFlag = kFlashParameterBlockA + 0x5F2;          // the preset protocol's one-shot flag
constexpr uint64_t kFlashIdentificationWord = kFlashParameterBlockB + 0xF10;  // u16, its sum byte above it
// The password stored in parameter block A: 8-bit characters ending at a
// zero byte; a first byte of 0 is no password.
constexpr uint64_t kFlashPasswordAddress = kFlashParameterBlockA + 0x400;
constexpr uint64_t kFlashPasswordMaxLength = 63;  // the longest text the gate compares

}  // namespace sim
