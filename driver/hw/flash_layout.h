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

}  // namespace hw
