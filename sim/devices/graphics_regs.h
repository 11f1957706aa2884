// The integrated graphics device (0:2.0) as the machine models it: the
// configuration registers the model acts on and the fields of its driver's
// operation region a brightness request uses. The model, the default
// machine and the tests name these; the driver keeps its own reading.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint16_t kIgdOpRegionRegister = 0xFC;  // u32: physical address of the operation region
constexpr uint16_t kIgdEventRegister = 0xE4;     // u8: the driver's writes are logged
constexpr uint64_t kIgdOpRegionSize = 0x2000;

// Operation region fields.
constexpr uint64_t kOpRegionRequest = 0x304;     // u32 request code (2: brightness)
constexpr uint64_t kOpRegionBrightness = 0x310;  // the byte asked for
constexpr uint64_t kOpRegionLevelTable = 0x31E;  // 2 bytes per level, the first copied
constexpr unsigned kOpRegionLevels = 8;

}  // namespace sim
