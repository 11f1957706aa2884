// The reading loops of a wait on the 24-bit ACPI PM timer and of a status
// poll with such a wait between its reads, written once over the reads they
// make: the real processor's primitive, the host build's fallback and the
// simulated machine's accounting of a whole poll run the same loop, so all
// of them make the same reads in the same order.
#pragma once

#include <stdint.h>

namespace cpu {

// Timer reads a wait may take after its first one, beyond one a tick.
constexpr uint64_t kTimerSlackReads = 2;
constexpr uint32_t kTimerMax = 0xFFFFFF;  // a 24-bit counter

// A 24-bit counter never sets a bit above bit 23: such a reading (an
// undecoded port reads all ones, say, once the OS has moved the PM block)
// is no timer, and the wait ends on it.
constexpr bool NoTimer(uint32_t reading) { return reading > kTimerMax; }

// Reads the timer (readTimer()) once, then until it has advanced ticks + 1
// past that first reading, counting the wraps of the 24-bit counter (a
// reading not above the previous one has passed its top); ticks +
// kTimerSlackReads further reads at most, which only a timer that does not
// count runs out of (a working one advances at least one tick a read). A
// reading that is no timer's ends the wait at once.
template <typename ReadTimer>
inline void WaitTimerTicks(uint64_t ticks, ReadTimer readTimer) {
  uint32_t start = readTimer();
  if (NoTimer(start)) return;
  uint64_t target = start + ticks + 1;
  uint64_t wraps = target >> 24;
  uint32_t low = static_cast<uint32_t>(target & 0xFFFFFF);
  uint32_t prev = start;
  uint32_t cur = start;
  uint64_t reads = ticks + kTimerSlackReads;
  while (wraps > 0) {
    if (reads == 0) return;
    --reads;
    cur = readTimer();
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
    cur = readTimer();
    if (NoTimer(cur)) return;
  } while (!(low <= cur));
}

// Reads an 8-bit status (readStatus()) until (value & mask) == wanted, at
// most tries times, with WaitTimerTicks(stallTicks) after each read that
// does not match; true when one matched.
template <typename ReadStatus, typename ReadTimer>
inline bool PollWithStalls(uint8_t mask, uint8_t wanted, uint32_t tries, uint32_t stallTicks, ReadStatus readStatus,
                           ReadTimer readTimer) {
  for (uint32_t i = 0; i < tries; ++i) {
    if ((readStatus() & mask) == wanted) return true;
    WaitTimerTicks(stallTicks, readTimer);
  }
  return false;
}

}  // namespace cpu
