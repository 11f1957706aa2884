// Table commands 0x13, 0xB0 and 0xB1: the two-bit mode in M[853], handed
// to the EC, and the mailbox's throttle request.
#pragma once

#include <stdint.h>

namespace mailbox {

// 0x13 with M[34] of 2 or more reports whether the mode is nonzero; with 0
// or 1 sets the mode to M[34] x 2 and clears the throttle request without
// an evaluation. 0xB1 sets the mode to M[34] & 3 and the throttle request
// to M[35] & 0x0F, then evaluates. Any other command reports the mode. A
// report also answers the throttle request in M[35]; a change is handed to
// the EC (ECRAM[0xC1], command 0x5A). Completes.
// Caution: outside input (M[32], M[34], M[35], M[853]).
uint8_t ModeAndThrottle(uint8_t phase);

}  // namespace mailbox
