// Byte and number helpers. The loops run at most count times, the caller's
// size of its own object. The driver's own memory (stack, driver state,
// pool buffers) is filled and moved 8 bytes to a store where the count
// allows; physical memory keeps one 1-byte access per byte.
#pragma once

#include <stdint.h>

namespace hw {

// One 8-byte load or store of the driver's own memory, at any alignment.
inline uint64_t Load64(const void* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void Store64(void* p, uint64_t v) { __builtin_memcpy(p, &v, sizeof v); }

// Stores value into count bytes from dest upwards; returns dest.
void* FillBytes(void* dest, uint8_t value, uint64_t count);
// Copies count bytes; safe when the ranges overlap.
void MoveBytes(void* dest, const void* src, uint64_t count);
// Copies count bytes of physical memory from src into the driver's own
// memory at dest: each byte read once, by one 1-byte access, in ascending
// order.
// Caution: outside input (whatever src holds).
void CopyFromPhys(void* dest, uint64_t src, uint64_t count);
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
