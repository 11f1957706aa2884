// The virtual clock: modeled time in nanoseconds, advanced only by the cost
// of accesses (and by tests), never by wall time.
#pragma once

#include <cstdint>

namespace sim {

class VirtualClock {
 public:
  uint64_t now_ns() const { return now_; }
  void Advance(uint64_t ns) { now_ += ns; }
  void Set(uint64_t ns) { now_ = ns; }

 private:
  uint64_t now_ = 0;
};

// ACPI PM timer: 24-bit free-running counter at 3.579545 MHz.
constexpr uint64_t kPmTimerHz = 3'579'545;
inline uint32_t PmTimerTicksAt(uint64_t ns) {
  // 64-bit arithmetic while the product fits (the first 85 minutes of
  // modeled time): busy-waits read the timer millions of times.
  constexpr uint64_t kFits = UINT64_MAX / kPmTimerHz;
  if (ns <= kFits) return static_cast<uint32_t>((ns * kPmTimerHz / 1'000'000'000u) & 0xFFFFFF);
  return static_cast<uint32_t>((static_cast<unsigned __int128>(ns) * kPmTimerHz / 1'000'000'000u) & 0xFFFFFF);
}

}  // namespace sim
