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

// Each change is a poll of up to 255 reads for the toggle's other state.
void RefreshDelay(uint8_t n) {
  uint8_t ref = 0;
  for (unsigned changes = 67u * n; changes != 0; --changes)
    if (cpu::IoPoll8(kRefreshPort, kRefreshToggleBit, ref ^ kRefreshToggleBit, 255)) ref ^= kRefreshToggleBit;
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
