// Processor throttle arbitration: each source keeps its own request
// (software SMIs 0xC0 and 0xC4, mailbox commands 0xB1 and 0x13) and the
// strongest of them is written to the chipset's processor-control register,
// so one source cannot undo another's throttling. Nothing else writes the
// register.
#pragma once

#include <stdint.h>

namespace hw {

constexpr uint8_t kThrottleLevels = 4;
// Byte written to the processor-control register for each level: bit 4
// enables throttling, bits 1..3 hold the duty setting (6, 4, 2).
inline constexpr uint8_t kThrottleLevelTable[kThrottleLevels] = {0x00, 0x1C, 0x18, 0x14};
constexpr uint16_t kProcessorControlOffset = 0x10;  // from the ACPI I/O base

// Writes the table byte of the largest request (compared as signed bytes).
// A largest request above 3 applies the strongest level, a negative one no
// throttling: the table is never read outside its four entries.
void ApplyThrottle();

// The table index used for a request: the request clamped to 0..3.
constexpr uint8_t ThrottleLevelOf(int8_t request) {
  return request < 0 ? 0 : request >= kThrottleLevels ? kThrottleLevels - 1 : static_cast<uint8_t>(request);
}

// Sets the mailbox's request without an evaluation; its commands call
// ApplyThrottle themselves when they want one.
void SetThrottleRequestMailbox(int8_t request);
int8_t ThrottleRequestMailbox();

}  // namespace hw
