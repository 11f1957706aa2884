// The two 32-bit chipset registers at I/O ports 0xAC0 and 0xAC8 whose bit
// 31 carries a switch line: 0xAC0 the second switch's (low when it is on),
// 0xAC8 the first switch's (high when it is on). Narrower accesses reach
// the register's bytes; the other bits hold whatever was written.
#pragma once

#include <cstdint>

#include "sim/devices/switch_lines_regs.h"
#include "sim/port_bus.h"

namespace sim {

struct SwitchLinesState {
  uint32_t second = 0;  // port 0xAC0
  uint32_t first = 0;   // port 0xAC8
};

extern const PortOps kSwitchLinesOps;
void SwitchLinesMap(SwitchLinesState* s, PortBus* bus);

}  // namespace sim
