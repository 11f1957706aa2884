// Service command 0x00: the register-function table of the hardware-control
// interface. The first run of the boot publishes the table into the mailbox
// (group sizes, command bytes, codes, group 5 values, the two packed
// feature values, the storage-controller selector and revision); every
// later run serves the sub-operation in M[135]: the smart battery's data,
// or setting or clearing the keep flag in CMOS.
#pragma once

#include <stdint.h>

namespace hci {  // hci: the hardware-control interface

// Mailbox fields of the table and of the sub-operations.
constexpr uint32_t kTableGroupSizes = 130;    // M[130..134]
constexpr uint32_t kTableCommandBytes = 135;  // M[135 + i], entries 0..107
constexpr uint32_t kTableCodes = 263;         // M[263 + 4i], u32, entries 0..126
constexpr uint32_t kTableStorageSelector = 813;
constexpr uint32_t kTableStorageRevision = 826;
// After publication M[135] selects the sub-operation and M[136..165]
// hold the battery reply.
constexpr uint32_t kTableSubOperation = 135;
constexpr uint32_t kBatteryBlock30 = 136;     // 12 bytes of block command 0x30
constexpr uint32_t kBatteryName = 148;        // 12 bytes of block command 0x20
constexpr uint32_t kBatteryDate = 160;        // u16 of word command 0x1B
constexpr uint32_t kBatterySerial = 162;      // u16 of word command 0x1C
constexpr uint32_t kBatteryCyclesLow = 164;   // cycle count mod 100, BCD
constexpr uint32_t kBatteryCyclesHigh = 165;  // cycle count / 100, BCD
constexpr uint32_t kBatteryBlockBytes = 12;

constexpr uint8_t kTableSubBattery = 1;
constexpr uint8_t kTableSubKeep = 2;
constexpr uint8_t kTableSubRelease = 3;

// Publishes the table once; later runs serve M[135].
// Caution: outside input (M[135], the battery's answers through the EC).
void RegisterTable();

}  // namespace hci
