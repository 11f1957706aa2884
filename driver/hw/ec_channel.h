// Embedded-controller channel: the command/data port protocol with its
// IBF/OBF handshake, EC register access, the EC RAM window and the
// smart-battery transaction over the EC's SMBus interface.
#pragma once

#include <stdint.h>

#include "hw/ec_map.h"

namespace hw {

constexpr uint16_t kEcCommandPort = 0x66;     // command writes, status reads
constexpr uint16_t kEcAltCommandPort = 0x6C;  // chosen by kEcControlAltPorts
constexpr uint16_t kEcDataPortBelow = 4;      // the data port is the command port minus 4
constexpr uint8_t kEcStatusObf = 0x01;
constexpr uint8_t kEcStatusIbf = 0x02;
// A stuck input buffer is given up on after this many status reads (about
// 66 ms at 1 us per LPC cycle); the operation is then abandoned.
constexpr uint32_t kEcIbfWaitReads = 65536;
// An answer byte is waited for this many status reads (about 16.8 s at
// 1 us a read); the data port is read then whatever it holds.
constexpr uint32_t kEcObfWaitReads = 0xFFFFFF;
// A battery transaction is polled at most this often, each poll after
// RefreshDelay(10): about six seconds.
constexpr unsigned kSmbMaxPolls = 600;

uint8_t EcRamRead(uint8_t offset);
void EcRamWrite(uint8_t offset, uint8_t value);

// None of these reports a failure. With the skip bit set, or when the EC
// never takes a byte, they return without further port access and reads
// answer 0.
void EcCommand(uint8_t cmd);
uint8_t EcCommandRead(uint8_t cmd);
void EcCommandWrite(uint8_t cmd, uint8_t data);
uint8_t EcRead(uint8_t address);
void EcWrite(uint8_t address, uint8_t value);
// EcRead that also tells whether an answer came: false when the EC took no
// byte of the request (*value is 0) or never raised OBF (*value is what the
// data port held). A skipped EC answers 0 and counts as answered.
bool EcReadAnswered(uint8_t address, uint8_t* value);

// One smart-battery transaction; returns SMBus status register 0x61, or
// kSmbStatusNone without polling further when a poll went unanswered.
uint8_t EcSmbusCall(uint8_t command, uint8_t protocol);

}  // namespace hw
