#include "hw/timing.h"

#include "platform/cpu.h"

namespace hw {

// A 24-bit counter never sets a bit above bit 23: such a reading (an
// undecoded port reads all ones, say, once the OS has moved the PM block)
// is no timer, and the wait ends at once.
constexpr bool NoTimer(uint32_t reading) { return reading > kPmTimerMax; }

// Caution: outside input (the timer port's readings).
void Stall(uint64_t us) {
  if (us == 0) return;
  uint32_t start = cpu::IoRead32(kPmTimerPort);
  if (NoTimer(start)) return;
  uint64_t ticks = (us * 358) / 100;
  uint64_t target = start + ticks + 1;
  uint64_t wraps = target >> 24;
  uint32_t low = static_cast<uint32_t>(target & 0xFFFFFF);
  uint32_t prev = start;
  uint32_t cur = start;
  // Both phases share one count of reads (see the header): a timer that
  // counts reaches the target before it runs out.
  uint64_t reads = ticks + kStallSlackReads;
  // Count the wraps of the 24-bit counter: a reading not above the previous
  // one means the counter has passed its top.
  while (wraps > 0) {
    if (reads == 0) return;
    --reads;
    cur = cpu::IoRead32(kPmTimerPort);
    if (NoTimer(cur)) return;
    if (cur <= prev) --wraps;
    prev = cur;
  }
  if (low <= cur) return;
  do {
    if (prev > cur) return;  // wrapped again: the target has been passed
    if (reads == 0) return;  // the timer does not count
    --reads;
    prev = cur;
    cur = cpu::IoRead32(kPmTimerPort);
    if (NoTimer(cur)) return;
  } while (!(low <= cur));
}

void RefreshDelay(uint8_t n) {
  if (n == 0) return;
  uint8_t ref = 0;
  for (unsigned pass = 0; pass < n; ++pass) {
    for (unsigned change = 0; change < 67; ++change) {
      for (unsigned reads = 0; reads < 255; ++reads) {
        uint8_t state = cpu::IoRead8(kRefreshPort) & kRefreshToggleBit;
        if (state != ref) {
          ref = state;
          break;
        }
      }
    }
  }
}

static EFI_STATUS KbcWait(uint16_t statusPort, uint8_t mask, uint8_t wanted) {
  for (uint32_t i = 0; i < kKbcWaitTries; ++i) {
    if ((cpu::IoRead8(statusPort) & mask) == wanted) return EFI_SUCCESS;
    Stall(15);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS KbcWaitOutputFull(uint16_t statusPort) { return KbcWait(statusPort, kKbcOutputFull, kKbcOutputFull); }
EFI_STATUS KbcWaitInputEmpty(uint16_t statusPort) { return KbcWait(statusPort, kKbcInputFull, 0); }

}  // namespace hw
