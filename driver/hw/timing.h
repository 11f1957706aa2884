// Busy-wait delays and the keyboard-controller status waits. All of them are
// bounded by read counts, so they always return.
//
// Stall's bound: one timer read per tick of the wait, plus two. A PM-timer
// read is a port cycle of at least 13 LPC clocks at 33 MHz (0.39 us, i.e.
// 1.4 ticks of the 3.58 MHz timer), so a working timer advances at least one
// tick per read and reaches its target within ticks + 1 reads of the first;
// the bound only ends the wait of a timer that does not count (stuck,
// reading below its target for ever). At the 1 us of a measured port cycle
// such a timer costs (us x 3.58 + 3) reads, about 3.6 x the stall asked for:
// Stall(15) is 56 reads, 56 us, and a keyboard-controller wait that times out
// on a stuck timer 65,536 x 57 reads, about 3.7 s instead of about 1.2 s.
// A reading above 24 bits is no timer at all (the port is not decoded): the
// stall ends on it, after that one read.
#pragma once

#include "platform/uefi_types.h"

namespace hw {

constexpr uint16_t kPmTimerPort = 0x1808;
constexpr uint16_t kRefreshPort = 0x61;
constexpr uint8_t kRefreshToggleBit = 0x10;
constexpr uint8_t kKbcOutputFull = 0x01;
constexpr uint8_t kKbcInputFull = 0x02;
constexpr uint32_t kKbcWaitTries = 65536;
// The stall between two keyboard-controller status reads.
constexpr uint64_t kKbcStallUs = 15;

// Waits at least us microseconds on the 24-bit ACPI PM timer (3.58 ticks/us);
// with a timer that does not count, gives up after ticks + 2 further reads,
// and on a reading no 24-bit timer gives, at once.
void Stall(uint64_t us);
// Waits for n x 67 changes of the refresh toggle, about n milliseconds; at
// most n x 67 x 255 reads with a toggle that never changes.
void RefreshDelay(uint8_t n);
// EFI_SUCCESS once bit 0 (bit 1 clear) of the status port reads so;
// EFI_DEVICE_ERROR after 65,536 reads, each followed by Stall(15). One
// call of cpu::IoPoll8Stalled.
EFI_STATUS KbcWaitOutputFull(uint16_t statusPort);
EFI_STATUS KbcWaitInputEmpty(uint16_t statusPort);

}  // namespace hw
