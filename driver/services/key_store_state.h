// The key store's state kept for the life of the boot. Only the erase lock
// exists yet: it is what command 0x30 clears. The key store itself adds
// its staging record and staged bits here.
#pragma once

#include <stdint.h>

// Bit 7 of state: erasing is locked after a wrong erase code.
constexpr uint8_t kKeyStoreEraseLock = 0x80;

struct KeyStoreState {
  uint8_t state;  // bit 7 erase lock; bits 0..6 nonzero while a record is staged
};
