// Port write through the SMM system table's CPU I/O interface.
#pragma once

#include <stdint.h>

namespace hw {

// Io.Write with width 8 bits, count 1; its status is not examined. Does
// nothing before the SMM system table is bound.
void SmmIoWrite8(uint16_t port, uint8_t value);

}  // namespace hw
