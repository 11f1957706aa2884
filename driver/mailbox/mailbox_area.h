// The mailbox area: the ACPI-NVS block through which ACPI and OS tools
// talk to the driver. Offsets are byte offsets from its start; every access
// goes to physical memory through the CPU primitives.
#pragma once

#include <stdint.h>

#include "state/driver_state.h"
#include "hw/bytes.h"
#include "platform/cpu.h"

namespace mailbox {

constexpr uint32_t kCallerHeader = 28;    // header byte the caller sets; reported by the diagnostic completion
constexpr uint32_t kCommand = 32;         // command byte of function code 2
constexpr uint32_t kServiceCommand = 33;  // service command of function code 1
constexpr uint32_t kData = 34;            // first of the 32 data bytes
constexpr uint32_t kDataSize = 32;
constexpr uint32_t kGateStatus = 856;      // password-gate status or grant marker, u32
constexpr uint32_t kCallerTag = 860;       // restricted-caller tag, 4 ASCII bytes
constexpr uint32_t kGateTextLength = 884;  // length in bytes of the text entered at the password gate
constexpr uint32_t kGateText = 886;        // the entered text, UTF-16LE units up to M[1011]
constexpr uint32_t kGateTextUnits = 63;
// The key store (services 0x3A and 0x3B): sub-operation in, status out,
// and a chunk of the record; the erase code travels in the chunk's first
// four bytes.
constexpr uint32_t kKeyStoreOperation = 175;
constexpr uint32_t kKeyStoreChunk = 176;
constexpr uint32_t kKeyStoreChunkSize = 16;
// Option exchange bytes of the service commands (function code 1).
constexpr uint32_t kServiceOption01Bit7 = 815;   // answer of 0x3F, input of 0x40
constexpr uint32_t kNetworkOptionState = 816;    // 0 off, 1 on
constexpr uint32_t kEcOptionRequest = 817;       // with 0x38/0x39: 1 sends 0, 2 sends 1, else nothing
constexpr uint32_t kPlatformOptionWanted = 854;  // input of 0x43
// The configuration block (service 0x41): one byte a field.
constexpr uint32_t kConfigOperation = 828;  // 0 read, 1 write, 2 status query; 0xFF when done
constexpr uint32_t kConfigOption00Bit6 = 829;
constexpr uint32_t kConfigOption00Bit5 = 830;
constexpr uint32_t kConfigOption00Bit2 = 831;
constexpr uint32_t kConfigBootCount = 832;  // number of boot-order positions
constexpr uint32_t kConfigOption03Bit5 = 833;
constexpr uint32_t kConfigOption03Bit6 = 834;
constexpr uint32_t kConfigOptionPair = 835;  // bit 0 and bits 1..3 from two fields
constexpr uint32_t kConfigOption01Bit2Inverse = 836;
constexpr uint32_t kConfigOption00Bit3 = 837;
constexpr uint32_t kConfigOption00Bit4 = 838;
constexpr uint32_t kConfigOption04Bit0 = 840;
constexpr uint32_t kConfigOption03Bit7 = 841;     // read only
constexpr uint32_t kConfigBootOrder = 842;        // u32, one 4-bit device code a position
constexpr uint32_t kConfigSignature = 846;        // u32, written by every read
constexpr uint32_t kConfigStatus = 850;           // answer of the status query
constexpr uint32_t kConfigHideOption = 852;       // nonzero: a read reports M[833] as 0xFF
constexpr uint32_t kPointingDeviceResult = 794;   // pointing-device identification
constexpr uint32_t kStartupDefault = 798;         // given a default at start-up when 0 ...
constexpr uint32_t kStartupDefaultPartner = 801;  // ... together with this byte
constexpr uint32_t kOptionMirror = 814;           // setup-option mirror, read by the defaults read
constexpr uint32_t kFeaturePacked = 781;          // u32: valid bit 16, selection bits 1..5, enable bit 0
constexpr uint32_t kFeatureMode = 785;            // mode byte of the packed level form M[785..788]
constexpr uint32_t kFeatureAmount = 787;          // amount byte of the same form
constexpr uint32_t kBrightnessPercent = 803;      // percentage of each brightness level, M[803..810]
constexpr uint32_t kBrightnessLevels = 8;
constexpr uint32_t kMode = 853;  // the mode, two bits; written whole

inline uint8_t Read8(uint32_t offset) { return cpu::MemRead8(gDriver.core.mailboxArea + offset); }
inline void Write8(uint32_t offset, uint8_t value) { cpu::MemWrite8(gDriver.core.mailboxArea + offset, value); }
inline uint16_t Read16(uint32_t offset) { return cpu::MemRead16(gDriver.core.mailboxArea + offset); }
inline uint32_t Read32(uint32_t offset) { return cpu::MemRead32(gDriver.core.mailboxArea + offset); }
inline void Write32(uint32_t offset, uint32_t value) { cpu::MemWrite32(gDriver.core.mailboxArea + offset, value); }

// Copies M[offset..offset+count-1] into the driver's own memory, one
// 1-byte read a byte, in ascending order.
// Caution: outside input (the mailbox's bytes).
inline void ReadBytes(void* dest, uint32_t offset, uint32_t count) {
  hw::CopyFromPhys(dest, gDriver.core.mailboxArea + offset, count);
}

// Writes value into each of the data bytes M[34..65]; nothing else.
void FillMailboxData(uint8_t value);

}  // namespace mailbox
