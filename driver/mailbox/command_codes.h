// The command codes of function code 2 (M[32]): the built-in commands and
// the codes of the command table. The built-in switch, the command table
// and the handlers that look at M[32] all name them from here.
#pragma once

#include <stdint.h>

namespace mailbox {

// Built-in commands, request phase.
constexpr uint8_t kCmdEcPassThrough = 0x01;
constexpr uint8_t kCmdSetupSync = 0x17;  // read (mode other than 1) or write (mode 1)
constexpr uint8_t kCmdSetupRead = 0x8A;  // read current values, or defaults with mode 1
constexpr uint8_t kCmdSetupWrite = 0x8B;
constexpr uint8_t kCmdVersionText = 0x18;
constexpr uint8_t kCmdVersionTextAlt = 0x80;
constexpr uint8_t kCmdBootOrder = 0x1C;  // by mode: read, write or raw read
constexpr uint8_t kCmdBootOrderRead = 0x92;
constexpr uint8_t kCmdBootOrderWrite = 0x93;
constexpr uint8_t kCmdCapability = 0x1F;
constexpr uint8_t kCmdCapabilityFill = 0x9B;
constexpr uint8_t kCmdCompleteOnly = 0xA7;
constexpr uint8_t kCmdCompleteOnlyAlt = 0xA8;

// Built-in commands, completion phase.
constexpr uint8_t kCmdSwitchSync = 0x10;
constexpr uint8_t kCmdStatusClear = 0x84;
constexpr uint8_t kCmdSetupReplay = 0x87;  // replays kCmdSetupSync as a write of one option
constexpr uint8_t kCmdOptionBit = 0xC1;

// Codes of the command table.
constexpr uint8_t kCmdFeatureGet = 0x97;
constexpr uint8_t kCmdFeatureSet = 0x98;
constexpr uint8_t kCmdOptionBit15 = 0x15;
constexpr uint8_t kCmdBrightness = 0xA2;
constexpr uint8_t kCmdBrightnessAlt = 0x12;
constexpr uint8_t kCmdOptionBitEB = 0xEB;
constexpr uint8_t kCmdOptionBitEC = 0xEC;
constexpr uint8_t kCmdDiagnostic = 0x1D;
constexpr uint8_t kCmdDiagnosticAlt = 0xCF;
constexpr uint8_t kCmdIdentification = 0x8D;
constexpr uint8_t kCmdModeThrottle = 0x13;
constexpr uint8_t kCmdModeRead = 0xB0;
constexpr uint8_t kCmdModeSet = 0xB1;
constexpr uint8_t kCmdDateTime = 0xE5;
constexpr uint8_t kCmdSwitchState = 0xA5;
constexpr uint8_t kCmdSwitchStateAlt = 0x16;

// The built-ins of each phase, for the check that no table code is one.
inline constexpr uint8_t kRequestBuiltins[] = {
    kCmdEcPassThrough,  kCmdSetupSync,    kCmdSetupRead,       kCmdSetupWrite,     kCmdVersionText,
    kCmdVersionTextAlt, kCmdBootOrder,    kCmdBootOrderRead,   kCmdBootOrderWrite, kCmdCapability,
    kCmdCapabilityFill, kCmdCompleteOnly, kCmdCompleteOnlyAlt,
};
inline constexpr uint8_t kCompletionBuiltins[] = {kCmdSwitchSync, kCmdStatusClear, kCmdSetupReplay, kCmdOptionBit};

}  // namespace mailbox
