#include "hw/bytes.h"

#include "platform/cpu.h"

namespace hw {

void* FillBytes(void* dest, uint8_t value, uint64_t count) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  for (uint64_t i = 0; i < count; ++i) d[i] = value;
  return dest;
}

void MoveBytes(void* dest, const void* src, uint64_t count) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  auto* s = static_cast<const volatile uint8_t*>(src);
  if (d == s || count == 0) return;
  auto di = reinterpret_cast<uintptr_t>(d);
  auto si = reinterpret_cast<uintptr_t>(s);
  if (si < di && di <= si + count - 1) {
    // The destination starts inside the source: copy backwards byte by byte.
    for (uint64_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
    return;
  }
  uint64_t units = count / 4;
  for (uint64_t u = 0; u < units; ++u) {
    uint32_t word = static_cast<uint32_t>(s[4 * u]) | static_cast<uint32_t>(s[4 * u + 1]) << 8 |
                    static_cast<uint32_t>(s[4 * u + 2]) << 16 | static_cast<uint32_t>(s[4 * u + 3]) << 24;
    d[4 * u] = static_cast<uint8_t>(word);
    d[4 * u + 1] = static_cast<uint8_t>(word >> 8);
    d[4 * u + 2] = static_cast<uint8_t>(word >> 16);
    d[4 * u + 3] = static_cast<uint8_t>(word >> 24);
  }
  for (uint64_t i = units * 4; i < count; ++i) d[i] = s[i];
}

void FillPhys(uint64_t dest, uint8_t value, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) cpu::MemWrite8(dest + i, value);
}

void MovePhys(uint64_t dest, uint64_t src, uint64_t count) {
  if (dest == src) return;
  if (src < dest && dest - src < count) {
    // The destination starts inside the source: copy from the top down.
    for (uint64_t i = count; i > 0; --i) cpu::MemWrite8(dest + i - 1, cpu::MemRead8(src + i - 1));
    return;
  }
  for (uint64_t i = 0; i < count; ++i) cpu::MemWrite8(dest + i, cpu::MemRead8(src + i));
}

}  // namespace hw
