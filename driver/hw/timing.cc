#include "hw/timing.h"

#include "platform/cpu.h"
#include "platform/timer_poll.h"

namespace hw {

// Microseconds in PM timer ticks (3.58 a microsecond).
static uint64_t TicksOf(uint64_t us) { return (us * 358) / 100; }

// Caution: outside input (the timer port's readings).
void Stall(uint64_t us) {
  if (us == 0) return;
  cpu::WaitTimerTicks(TicksOf(us), [] { return cpu::IoRead32(kPmTimerPort); });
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

// Caution: outside input (the status and timer ports' readings).
static EFI_STATUS KbcWait(uint16_t statusPort, uint8_t mask, uint8_t wanted) {
  bool ok = cpu::IoPoll8Stalled(statusPort, mask, wanted, kKbcWaitTries, kPmTimerPort,
                                static_cast<uint32_t>(TicksOf(kKbcStallUs)));
  return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS KbcWaitOutputFull(uint16_t statusPort) { return KbcWait(statusPort, kKbcOutputFull, kKbcOutputFull); }
EFI_STATUS KbcWaitInputEmpty(uint16_t statusPort) { return KbcWait(statusPort, kKbcInputFull, 0); }

}  // namespace hw
