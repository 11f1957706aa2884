// Software-SMI sub-function 0xFE: which auxiliary pointing device is fitted,
// judged by its answer to the E6 E6 E6 E9 knock.
#pragma once

#include <stdint.h>

namespace core {

constexpr unsigned kIdentifyAttempts = 32;
constexpr uint8_t kPointingDeviceIdentified = 0x20;

// M[794] := 0x20 when the device's status answer starts 0x3C 0x03, else 0.
void IdentifyPointingDevice();

}  // namespace core
