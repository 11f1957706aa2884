// What the driver uses of the embedded controller: the bytes of its RAM
// window with their bits, the commands it sends, and the registers it
// reads and writes through the register commands. Every user names them
// from here.
#pragma once

#include <stdint.h>

namespace hw {

// --- EC RAM window: ECRAM[k] is the byte at kEcRamBase + k ---

constexpr uint64_t kEcRamBase = 0xFF700100;

constexpr uint8_t kEcRamControl = 0x08;       // channel control, read afresh by every port operation
constexpr uint8_t kEcControlAltPorts = 0x04;  // bit 2: ports 0x6C/0x68 instead of 0x66/0x62
constexpr uint8_t kEcControlSkip = 0x20;      // bit 5: the EC is not to be addressed

constexpr uint8_t kEcRamTurbo = 0x40;
constexpr uint8_t kEcTurboAllowed = 0x08;  // bit 3

// The switch-state byte. Bit 0 is set at start-up; bits 5..7 together are
// the first switch, bits 1, 3 and 4 together the second. Every rewrite of
// the byte is also sent to kEcRegSwitchMirror.
constexpr uint8_t kEcRamSwitchState = 0x41;
constexpr uint8_t kEcSwitchStartup = 0x01;   // bit 0
constexpr uint8_t kEcSwitchFirstOn = 0xE0;   // bits 5, 6, 7
constexpr uint8_t kEcSwitchSecondOn = 0x1A;  // bits 1, 3, 4
// The bits one at a time, as the switch-state command reads and rewrites
// them: bit 5 gates the first switch's bits 6 and 7, bit 1 gates the second
// switch's bit 3, bit 4 gates the switch lines.
constexpr uint8_t kEcSwitchSecondGate = 0x02;   // bit 1
constexpr uint8_t kEcSwitchSecondState = 0x08;  // bit 3
constexpr uint8_t kEcSwitchLinesGate = 0x10;    // bit 4
constexpr uint8_t kEcSwitchFirstGate = 0x20;    // bit 5
constexpr uint8_t kEcSwitchFirstLow = 0x40;     // bit 6
constexpr uint8_t kEcSwitchFirstState = 0xC0;   // bits 6 and 7

constexpr uint8_t kEcRamOptionSource = 0x59;  // bits 1..7 go to kEcRegOption
constexpr uint8_t kEcRamIdentity0 = 0x98;     // reported by the identification record
constexpr uint8_t kEcRamIdentity1 = 0xA3;
constexpr uint8_t kEcRamIdentity2 = 0xA4;
constexpr uint8_t kEcRamMode = 0xC1;  // bits 0..1: the EC's copy of the mode

// --- Commands sent to the command port ---

constexpr uint8_t kEcCmdReadRegister = 0x90;      // address byte follows, data byte answers
constexpr uint8_t kEcCmdWriteRegister = 0x91;     // address byte, then data byte
constexpr uint8_t kEcCmdUsbStep = 0x55;           // no data
constexpr uint8_t kEcCmdOsLevel = 0x8A;           // 1 for an OS of 2012 or later, else 0
constexpr uint8_t kEcCmdReadFeatures = 0x98;      // answers the feature byte
constexpr uint8_t kEcCmdWriteFeatures = 0x97;     // takes the feature byte
constexpr uint8_t kEcFeatureStartupClear = 0xF7;  // start-up clears bit 3 of the feature byte
constexpr uint8_t kEcCmdServiceOption = 0x88;     // 0 or 1
constexpr uint8_t kEcCmdFeatureLevel = 0x14;      // a level byte
constexpr uint8_t kEcCmdFeatureMode = 0x5C;       // a 3-bit mode
constexpr uint8_t kEcCmdMode = 0x5A;              // takes kEcModeChanged
constexpr uint8_t kEcModeChanged = 0x40;

// --- Registers reached through kEcCmdReadRegister / kEcCmdWriteRegister ---

// The ACPI SMBus host interface, based at register 0x60.
constexpr uint8_t kEcRegSmbProtocol = 0x60;  // writing starts a transaction; 0 when done
constexpr uint8_t kEcRegSmbStatus = 0x61;
constexpr uint8_t kEcRegSmbAddress = 0x62;
constexpr uint8_t kEcRegSmbCommand = 0x63;
constexpr uint8_t kEcRegSmbData = 0x64;  // 0x64..0x83
constexpr uint8_t kEcRegSmbBlockCount = 0x84;
constexpr uint8_t kSmbBatteryAddress = 0x16;
constexpr uint8_t kSmbReadWord = 0x09;
constexpr uint8_t kSmbReadBlock = 0x0B;
constexpr uint8_t kSmbStatusDone = 0x80;
constexpr uint8_t kSmbStatusNone = 0x00;  // what a transaction the EC did not follow answers

constexpr uint8_t kEcRegSwitchMirror = 0x93;  // receives each new ECRAM[0x41]
constexpr uint8_t kEcRegOption = 0xB6;        // bit 3: the "PWB" option bit
constexpr uint8_t kEcOptionPwbShift = 3;

}  // namespace hw
