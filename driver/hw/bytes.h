// Byte and number helpers. The byte loops run count times, the caller's
// size of its own object.
#pragma once

#include <stdint.h>

namespace hw {

// Stores value into count bytes from dest upwards; returns dest.
void* FillBytes(void* dest, uint8_t value, uint64_t count);
// Copies count bytes; safe when the ranges overlap.
void MoveBytes(void* dest, const void* src, uint64_t count);
// Physical-memory forms of FillBytes and MoveBytes, for the shared blocks
// and the tables the firmware leaves in memory.
void FillPhys(uint64_t dest, uint8_t value, uint64_t count);
void MovePhys(uint64_t dest, uint64_t src, uint64_t count);

// (b >> 4) x 10 + (b & 0x0F), computed in 8 bits.
constexpr uint8_t BcdToBinary(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }
// (n / 10) x 16 + n mod 10; callers pass values below 100.
constexpr uint8_t BinaryToBcd(uint8_t n) { return static_cast<uint8_t>((n / 10) * 16 + n % 10); }

constexpr uint32_t kPlatformTag = 1666;
constexpr uint32_t PlatformTag() { return kPlatformTag; }

}  // namespace hw
