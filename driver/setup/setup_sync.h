// Setup-option synchronisation: a fixed set of firmware options, each with
// one mailbox data byte, kept as CMOS bank 1 bit fields or as bytes of the
// Setup variable (live copy SetupData). One direction per call.
#pragma once

#include <stdint.h>

namespace diag {

constexpr uint64_t kDefaultOptionByte = 0xFFEC3000;  // factory default of CMOS bank 1 index 0x00
constexpr uint32_t kSetupVariableMaxSize = 1200;
constexpr uint32_t kSetupVariableAttributes = 7;  // non-volatile, boot service, runtime
// M[48], the option of SetupData[128] (inverted) that command 0x87 writes alone.
constexpr uint32_t kReplayedOption = 48;
// M[38], CMOS bank 1 index 0x00 bit 1, answered as 0 or 2.
constexpr uint32_t kTwoStateOptionByte = 38;

// command (as M[32] held it) 0x8B, or 0x17 with mode 1: write. 0x8A with
// mode 1: read the defaults. 0x17 or 0x8A with another mode: read the
// values in force.
void SetupSync(uint8_t command, uint8_t mode);

}  // namespace diag
