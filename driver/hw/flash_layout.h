// Where the firmware flash keeps what the driver reads through its memory
// map: the two 4 KB parameter blocks and the bytes named inside them.
#pragma once

#include <stdint.h>

namespace hw {

constexpr uint64_t kFlashBlockSize = 4096;
constexpr uint64_t kFlashParameterBlockA = 0xFFB18000;
constexpr uint64_t kFlashParameterBlockB = 0xFFB19000;
static_assert(kFlashParameterBlockB == kFlashParameterBlockA + kFlashBlockSize, "the blocks follow each other");

// Boot-mode lock: values 1..10 keep the boot mode from being changed.
constexpr uint64_t kFlashBootModeLock = 0xFFB18600;
constexpr uint8_t kBootModeLockFirst = 1;
constexpr uint8_t kBootModeLockLast = 10;

// Identification word in block B: valid when the sum of its two low bytes
// equals its upper half.
constexpr uint64_t kFlashIdentificationWord = kFlashParameterBlockB + 0xF10;

// One-shot flag of block A: armed while it holds 0x8D, cleared by a rewrite.
constexpr uint64_t kFlashArmedFlagOffset = 0x5F2;
constexpr uint64_t kFlashArmedFlag = kFlashParameterBlockA + kFlashArmedFlagOffset;
constexpr uint8_t kFlashArmedValue = 0x8D;

// Block B: the 64-byte key-store record, and behind it the backup of the
// record as it was before the first rewrite.
constexpr uint64_t kFlashKeyRecordOffset = 0x100;
constexpr uint64_t kFlashKeyBackupOffset = 0x140;
constexpr uint64_t kFlashKeyRecordSize = 64;
constexpr uint64_t kFlashKeyRecord = kFlashParameterBlockB + kFlashKeyRecordOffset;
constexpr uint64_t kFlashKeyBackup = kFlashParameterBlockB + kFlashKeyBackupOffset;
static_assert(kFlashKeyRecordOffset + kFlashKeyRecordSize <= kFlashKeyBackupOffset, "record and backup overlap");
// The record's first bytes: the 49-byte data item, each stored byte the
// plain byte XOR its offset; then the 4-byte erase code, stored alike.
constexpr uint32_t kKeyDataSize = 49;
constexpr uint8_t kKeyEraseCodeOffset = 49;
constexpr uint8_t kKeyEraseCodeSize = 4;

// The stored password: 8-bit characters ending at the first zero byte; a
// first byte of 0 means none is set.
constexpr uint64_t kFlashPassword = kFlashParameterBlockA + 0x400;
// The bytes of it the password gate can compare: the longest text it takes
// and the zero byte that must end the password there.
constexpr uint64_t kFlashPasswordSize = 64;

}  // namespace hw
