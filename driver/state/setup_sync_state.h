// Setup-option synchronisation state kept for the life of the boot.
#pragma once

#include <stdint.h>

struct SetupSyncState {
  uint8_t heldOption;  // last value 0..3 written through M[52]
};
