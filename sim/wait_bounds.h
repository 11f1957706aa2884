// How long the driver waits for a device before it gives up. A wait that
// makes this many status reads without seeing the answer met a device
// that never answered; what the driver reports then came from it.
#pragma once

#include <cstdint>

namespace sim {

// The EC's status port: IBF to clear before each byte written, OBF to be
// set before each byte read.
constexpr uint64_t kEcInputWaitReads = 65536;
constexpr uint64_t kEcOutputWaitReads = 0xFFFFFF;
// The keyboard controller's status port, either wait; Stall(15) between
// two reads (the PM timer's reads).
constexpr uint64_t kKbcWaitReads = 65536;

}  // namespace sim
