// The auxiliary (PS/2 pointing) device behind the keyboard controller: one
// controller command with its data byte, and the answer it brings.
#pragma once

#include <stdint.h>

namespace hw {

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcCommand = 0x64;  // command on write, status on read
constexpr uint8_t kKbcWriteAux = 0xD4;  // the next data byte goes to the auxiliary device
constexpr uint8_t kAuxSetScaling11 = 0xE6;
constexpr uint8_t kAuxStatusRequest = 0xE9;  // answered by an acknowledge and three status bytes
constexpr uint8_t kAuxAck = 0xFA;

// Sends a controller command and its data byte through the SMM I/O
// service, returns the first byte the controller then delivers. The waits'
// statuses are not examined: a wait that times out lets the sequence go on.
uint8_t AuxCommand(uint8_t command, uint8_t data);

// The next byte the controller delivers, after waiting for it (bounded).
uint8_t AuxReadDelivered();

}  // namespace hw
