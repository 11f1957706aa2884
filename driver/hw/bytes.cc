#include "hw/bytes.h"

#include "platform/cpu.h"

namespace hw {

void* FillBytes(void* dest, uint8_t value, uint64_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  uint64_t word = value * 0x0101010101010101ull;
  uint64_t i = 0;
  for (; count - i >= 8; i += 8) Store64(d + i, word);
  for (; i < count; ++i) d[i] = value;
  return dest;
}

void MoveBytes(void* dest, const void* src, uint64_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  auto di = reinterpret_cast<uintptr_t>(d);
  auto si = reinterpret_cast<uintptr_t>(s);
  if (si < di && di - si < count) {
    // The destination starts inside the source: copy from the top down,
    // each word loaded before the store that may overlap it.
    uint64_t i = count;
    for (; i >= 8; i -= 8) Store64(d + i - 8, Load64(s + i - 8));
    for (; i > 0; --i) d[i - 1] = s[i - 1];
    return;
  }
  uint64_t i = 0;
  for (; count - i >= 8; i += 8) Store64(d + i, Load64(s + i));
  for (; i < count; ++i) d[i] = s[i];
}

void CopyFromPhys(void* dest, uint64_t src, uint64_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  // The bytes enter word from the top: after each eighth, word holds the
  // last eight in memory order.
  uint64_t word = 0;
  for (uint64_t i = 0; i < count; ++i) {
    word = word >> 8 | static_cast<uint64_t>(cpu::MemRead8(src + i)) << 56;
    if (i % 8 == 7) Store64(d + i - 7, word);
  }
  // Fewer than eight left: the last count % 8 bytes, at the top of word.
  for (uint64_t i = count & ~7ull; i < count; ++i) d[i] = static_cast<uint8_t>(word >> (64 - 8 * (count - i)));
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
