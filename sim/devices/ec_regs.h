// The embedded controller as the machine models it: its two port pairs, the
// status bits, the commands the model answers itself, the RAM window, and
// the SMBus host interface in its register file. The model, the knobs, the
// command and the tests name these; the driver keeps its own reading of the
// same hardware.
#pragma once

#include <cstdint>

namespace sim {

// Command/status and data port of each pair; the driver picks one by
// ECRAM[0x08] bit 2.
struct EcPortPair {
  uint16_t command;
  uint16_t data;
};
inline constexpr EcPortPair kEcPortPairs[] = {{0x66, 0x62}, {0x6C, 0x68}};
inline constexpr uint16_t kEcPorts[] = {0x62, 0x66, 0x68, 0x6C};

constexpr uint8_t kEcStatusObf = 0x01;  // the EC has a byte for the host
constexpr uint8_t kEcStatusIbf = 0x02;  // the EC has not taken the last byte

// Commands with a fixed meaning in the model; every other command takes the
// data bytes and gives the answer its EcCommandSpec says.
constexpr uint8_t kEcCmdReadRegister = 0x90;   // address byte in, register byte out
constexpr uint8_t kEcCmdWriteRegister = 0x91;  // address byte, data byte
constexpr uint8_t kEcCmdWriteFeatures = 0x97;  // the feature byte
constexpr uint8_t kEcCmdReadFeatures = 0x98;   // answers the feature byte
// Commands of the default command set that take one data byte.
inline constexpr uint8_t kEcOneByteCommands[] = {0x8A, 0x88, 0x14, 0x5C, 0x5A};

// The RAM window: ECRAM[k] at kEcRamWindowBase + k.
constexpr uint64_t kEcRamWindowBase = 0xFF700100;
constexpr uint64_t kEcRamWindowSize = 0xF00;
constexpr uint8_t kEcRamControl = 0x08;  // bit 2 alternate ports, bit 5 not addressed
constexpr uint8_t kEcRamAltPorts = 0x04;
constexpr uint8_t kEcRamSkip = 0x20;
constexpr uint8_t kEcRamTurbo = 0x40;  // bit 3 turbo allowed
constexpr uint8_t kEcRamSwitchState = 0x41;
constexpr uint8_t kEcRamIdentity0 = 0x98;  // identification bytes, 0x98, 0xA3, 0xA4
constexpr uint8_t kEcRamIdentity1 = 0xA3;
constexpr uint8_t kEcRamIdentity2 = 0xA4;

// Register file, reached by kEcCmdReadRegister / kEcCmdWriteRegister.
constexpr unsigned kEcRegisterCount = 256;
constexpr uint8_t kEcRegSmbProtocol = 0x60;  // a write starts a transaction; 0 when done
constexpr uint8_t kEcRegSmbStatus = 0x61;
constexpr uint8_t kEcRegSmbAddress = 0x62;
constexpr uint8_t kEcRegSmbCommand = 0x63;
constexpr uint8_t kEcRegSmbData = 0x64;  // 32 bytes, 0x64..0x83
constexpr unsigned kEcSmbDataSize = 32;
constexpr uint8_t kEcRegSmbBlockCount = 0x84;
constexpr uint8_t kEcRegSwitchMirror = 0x93;  // the driver's copy of ECRAM[0x41]
constexpr uint8_t kEcRegOption = 0xB6;        // bit 3: an option bit the OS can read and set

// SMBus protocol and status codes, and the smart battery's address.
constexpr uint8_t kSmbReadWord = 0x09;
constexpr uint8_t kSmbReadBlock = 0x0B;
constexpr uint8_t kSmbStatusDone = 0x80;
constexpr uint8_t kSmbStatusNoDevice = 0x1A;
constexpr uint8_t kSmbBatteryAddress = 0x16;

constexpr bool IsEcCommandPort(uint16_t port) {
  for (const EcPortPair& p : kEcPortPairs)
    if (p.command == port) return true;
  return false;
}
constexpr bool IsEcPort(uint16_t port) {
  for (uint16_t p : kEcPorts)
    if (p == port) return true;
  return false;
}

}  // namespace sim
