// The built-in commands, offered every family-2 call before the command
// table: EC pass-through, version texts, setup-option and boot-order
// exchange, a capability flag, a CMOS status byte, one option bit and the
// switch-state synchronisation.
#pragma once

#include <stdint.h>

namespace mailbox {

// Returns 1 when CapturedCommand is a built-in of this phase (the dispatcher
// then returns *result), else 0. A request-phase built-in ends with M[32] := 0
// and *result := 1; a completion-phase one leaves *result at 0.
uint8_t BuiltinCommand(uint8_t phase, uint8_t* result);

}  // namespace mailbox
