// State of the hardware-control register interface kept for the life of
// the boot; the mailbox registration also touches it.
#pragma once

#include <stdint.h>

struct RegisterInterfaceState {
  uint8_t ready;                   // 1 once the register-function table is published
  uint32_t cachedBatteryIdentity;  // identification of the battery last read
};
