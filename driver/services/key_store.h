// The key store: one 64-byte record in flash block B (a 49-byte data item,
// a 4-byte erase code, nine plain zeros, all stored byte i XOR i, and a
// 16-bit check value that brings the plain bytes' sum to 0). A caller
// stages a record through the mailbox in chunks, commits it once, loads and
// reads it back, and erases it by presenting its erase code; a wrong code
// locks erasing until command 0x30 or a restart. A commit publishes the
// key table, an erase hides it.
#pragma once

#include <stdint.h>

#include "hw/flash_layout.h"

namespace services {

// The erase code's place and size in the record.
constexpr uint8_t kKeyRecordEraseCode = hw::kKeyEraseCodeOffset;
constexpr uint8_t kKeyRecordEraseCodeSize = hw::kKeyEraseCodeSize;
// The check value's place: a u16 little-endian, not scrambled; the bytes
// before it are stored XOR their offset.
constexpr uint8_t kKeyRecordCheck = 62;

// Sub-operations in M[175].
constexpr uint8_t kKeyStoreLoad = 1;    // read side
constexpr uint8_t kKeyStoreCommit = 1;  // write side
constexpr uint8_t kKeyStoreErase = 2;
constexpr uint8_t kKeyStoreFirstChunk = 3;  // 3, 4, 5: chunks 0..2; 6: byte 48
constexpr uint8_t kKeyStoreLastChunk = 6;

// Status codes in M[175].
constexpr uint8_t kKeyStoreDone = 0x00;
constexpr uint8_t kKeyStoreEraseLocked = 0x84;
constexpr uint8_t kKeyStoreRefused = 0x8C;  // commit on a programmed store, erase on an empty one
constexpr uint8_t kKeyStoreBadCheck = 0x8D;
constexpr uint8_t kKeyStoreEmpty = 0x8E;

// A failed rewrite of the record: commit and erase answer this in M[175],
// leaving the staging record and the MSDM table as they were. It is none
// of the store's other answers (0, 0x84, 0x8C, 0x8D, 0x8E).
constexpr uint8_t kKeyStoreFlashFailed = 0x8F;

// Service command 0x3A by M[175]: 1 load; 3, 4, 5 read chunk 0, 1, 2; 6 read
// byte 48; any other value does nothing.
// Caution: outside input (M[175]).
void KeyStoreRead();

// Service command 0x3B by M[175]: 1 commit; 2 erase; 3, 4, 5 write chunk 0,
// 1, 2; 6 write byte 48; any other value does nothing.
// Caution: outside input (M[175..191]).
void KeyStoreWrite();

// Clears the erase lock and nothing else of the key store's state.
void ClearEraseLock();

}  // namespace services
