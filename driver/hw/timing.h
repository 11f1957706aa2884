// Busy-wait delays and the keyboard-controller status waits. All of them are
// bounded by read counts, so they always return.
#pragma once

#include "platform/uefi_types.h"

namespace hw {

constexpr uint16_t kPmTimerPort = 0x1808;
constexpr uint16_t kRefreshPort = 0x61;
constexpr uint8_t kRefreshToggleBit = 0x10;
constexpr uint8_t kKbcOutputFull = 0x01;
constexpr uint8_t kKbcInputFull = 0x02;
constexpr uint32_t kKbcWaitTries = 65536;

// Waits at least us microseconds on the 24-bit ACPI PM timer (3.58 ticks/us).
void Stall(uint64_t us);
// Waits for n x 67 changes of the refresh toggle, about n milliseconds.
void RefreshDelay(uint8_t n);
// EFI_SUCCESS once bit 0 (bit 1 clear) of the status port reads so;
// EFI_DEVICE_ERROR after 65,536 reads, each followed by Stall(15).
EFI_STATUS KbcWaitOutputFull(uint16_t statusPort);
EFI_STATUS KbcWaitInputEmpty(uint16_t statusPort);

}  // namespace hw
