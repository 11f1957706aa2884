// The few C runtime routines the compiler may emit calls to in a
// freestanding image (structure copies and clears). Nothing else of a C
// library is linked. Each loop runs n times.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}

void* memset(void* dest, int value, size_t n) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(value);
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  auto* d = static_cast<volatile uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dest;
}

// Referenced by clang when floating point could appear; the driver uses none.
int _fltused = 0;
}
