// The CMOS RAM as the machine models it: two banks behind their index and
// data ports, and where the firmware keeps the sums of its two option
// ranges in bank 1. The model, the default machine, the knobs and the tests
// name these; the driver keeps its own reading.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint16_t kCmosBank0Index = 0x70;
constexpr uint16_t kCmosBank0Data = 0x71;
constexpr uint16_t kCmosBank1Index = 0x72;
constexpr uint16_t kCmosBank1Data = 0x73;
constexpr unsigned kCmosBankSize = 128;
constexpr uint8_t kCmosIndexBits = 0x7F;  // bit 7 of an index write is the NMI mask on 0x70

// A checksummed range of bank 1: the 16-bit sum of first..last, high byte
// at hi and low byte at lo.
struct CmosSumLayout {
  uint8_t first, last, hi, lo;
};
inline constexpr CmosSumLayout kCmosSumLow = {0x00, 0x0B, 0x0C, 0x0D};
inline constexpr CmosSumLayout kCmosSumHigh = {0x60, 0x6B, 0x6C, 0x6D};

}  // namespace sim
