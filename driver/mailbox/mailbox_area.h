// The mailbox area: the ACPI-NVS block through which ACPI and OS tools
// talk to the driver. Offsets are byte offsets from its start; every access
// goes to physical memory through the CPU primitives.
#pragma once

#include <stdint.h>

#include "driver_state.h"
#include "platform/cpu.h"

namespace mailbox {

constexpr uint32_t kCommand = 32;         // command byte of function code 2
constexpr uint32_t kServiceCommand = 33;  // service command of function code 1
constexpr uint32_t kData = 34;            // first of the 32 data bytes
constexpr uint32_t kDataSize = 32;
constexpr uint32_t kGateStatus = 856;     // password-gate status or grant marker, u32
constexpr uint32_t kCallerTag = 860;      // restricted-caller tag, 4 ASCII bytes
constexpr uint32_t kPointingDeviceResult = 794;  // pointing-device identification
constexpr uint32_t kStartupDefault = 798;        // given a default at start-up when 0 ...
constexpr uint32_t kStartupDefaultPartner = 801;  // ... together with this byte
constexpr uint32_t kOptionMirror = 814;          // setup-option mirror, read by the defaults read

inline uint8_t Read8(uint32_t offset) { return cpu::MemRead8(gDriver.core.mailboxArea + offset); }
inline void Write8(uint32_t offset, uint8_t value) { cpu::MemWrite8(gDriver.core.mailboxArea + offset, value); }
inline uint32_t Read32(uint32_t offset) { return cpu::MemRead32(gDriver.core.mailboxArea + offset); }

// Writes value into each of the data bytes M[34..65]; nothing else.
void FillMailboxData(uint8_t value);

}  // namespace mailbox
