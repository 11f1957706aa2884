// The key store's state kept for the life of the boot: the staging record
// and the state byte with the erase lock and the staged bits.
#pragma once

#include <stdint.h>

// Bit 7 of state: erasing is locked after a wrong erase code.
constexpr uint8_t kKeyStoreEraseLock = 0x80;
// Bits 0..6: nonzero while the staging record holds data; the driver sets bit 0.
constexpr uint8_t kKeyStoreStagedBits = 0x7F;
constexpr uint8_t kKeyStoreStaged = 0x01;

// One key record in its stored form; the key store holds it against the
// record's size in the flash layout.
constexpr unsigned kKeyStoreStagingSize = 64;

struct KeyStoreState {
  alignas(8) uint8_t staging[kKeyStoreStagingSize];  // the record being loaded or assembled, in stored form
  uint8_t state;
};
