// Function code 0 of the mailbox call: a request byte in port 0xB3 asks
// which of eight predefined boot orders is in force, switches to one of
// them, or clears the one-shot flag in flash; the answer comes back in
// ports 0xB2 and 0xB3.
#pragma once

#include <stdint.h>

namespace boot {

// 1 for function 0 (any argument) and for function 5 with argument 0..2;
// 0 for everything else.
// Caution: outside input (the request byte in port 0xB3 and the mailbox).
uint8_t BootPresetRequest();

}  // namespace boot
