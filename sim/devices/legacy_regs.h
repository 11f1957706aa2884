// The small legacy port devices as the machine models them: the APM ports
// through which a software SMI is raised, the system control port with its
// refresh toggle, and the POST-delay port. The model, the command and the
// tests name these; the driver keeps its own reading.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint16_t kApmControlPort = 0xB2;  // a write of kSwSmiValue raises the driver's SMI
constexpr uint16_t kApmStatusPort = 0xB3;   // the sub-function code
constexpr uint8_t kSwSmiValue = 0xBE;

constexpr uint16_t kSystemControlPort = 0x61;
constexpr uint8_t kRefreshToggle = 0x10;       // bit 4
constexpr uint8_t kSystemControlLatch = 0x0F;  // bits kept as written

constexpr uint16_t kDelayPort = 0xED;

}  // namespace sim
