// Text on QEMU's debug console, one byte a character on port 0x402: the
// shim's account of what it was asked, read by the test after the boot.
#include "platform/cpu.h"
#include "shim.h"

namespace shim {

namespace {
constexpr uint16_t kDebugConsolePort = 0x402;
}

void Say(const char* text) {
  for (const char* c = text; *c != 0; ++c) cpu::IoWrite8(kDebugConsolePort, static_cast<uint8_t>(*c));
}

void SayHex(uint64_t value) {
  char digits[19] = {'0', 'x'};
  int n = 2;
  bool started = false;
  for (int shift = 60; shift >= 0; shift -= 4) {
    unsigned d = (value >> shift) & 0xF;
    if (d == 0 && !started && shift != 0) continue;
    started = true;
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
  }
  digits[n] = 0;
  Say(digits);
}

void SayLine(const char* text) {
  Say(text);
  Say("\n");
}

}  // namespace shim
