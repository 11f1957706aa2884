// The auxiliary pointing device behind the keyboard controller: one
// command through the controller, and the identification of the fitted
// device by its answer to the E6 E6 E6 E9 knock.
#pragma once

#include <stdint.h>

namespace hw {

constexpr uint16_t kKbcData = 0x60;
constexpr uint16_t kKbcCommand = 0x64;  // command on write, status on read
constexpr uint8_t kKbcWriteAux = 0xD4;
constexpr uint8_t kAuxSetScaling11 = 0xE6;
constexpr uint8_t kAuxStatusRequest = 0xE9;
constexpr uint8_t kAuxAck = 0xFA;
constexpr unsigned kIdentifyAttempts = 32;
constexpr uint32_t kPointingDeviceResult = 794;  // MailboxArea offset
constexpr uint8_t kPointingDeviceIdentified = 0x20;

// Sends a controller command and its data byte, returns the first byte the
// controller then delivers. The waits' statuses are not examined.
uint8_t AuxCommand(uint8_t command, uint8_t data);

// M[794] := 0x20 when the device's status answer starts 0x3C 0x03, else 0.
void IdentifyPointingDevice();

}  // namespace hw
