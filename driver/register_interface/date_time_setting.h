// The stored date and time of day with their 3-bit state, kept in the
// checksummed CMOS bank 1 range 0x60..0x6B: command 0xE5 reads and sets
// them as packed 16-bit values, or reads and writes the raw fields.
#pragma once

#include <stdint.h>

namespace hci {  // hci: the hardware-control interface

// Sub-operations, chosen by M[34]; any other value is a raw set that
// carries the new state in M[34] itself.
constexpr uint8_t kDateTimeGetDate = 0xF1;
constexpr uint8_t kDateTimeGetTime = 0xF2;
constexpr uint8_t kDateTimeSetDate = 0xF3;
constexpr uint8_t kDateTimeSetTime = 0xF4;
constexpr uint8_t kDateTimeRawGet = 0xFF;

// The state that puts a date and time in force; the gets of date and time
// answer only in it.
constexpr uint8_t kDateTimeInForce = 7;

// Command table handler of 0xE5; the phase plays no part. Every
// sub-operation ends with M[32] := 0 and result 1.
// Caution: outside input (M[34..39]).
uint8_t DateTimeSetting(uint8_t phase);

}  // namespace hci
