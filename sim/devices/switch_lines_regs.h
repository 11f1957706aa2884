// The switch-line registers as the machine models them: two 32-bit chipset
// registers whose bit 31 carries a switch line. The model, the knobs and
// the tests name these; the driver keeps its own reading.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint16_t kSecondSwitchLinePort = 0xAC0;  // low when the second switch is on
constexpr uint16_t kFirstSwitchLinePort = 0xAC8;   // high when the first switch is on
constexpr uint32_t kSwitchLineBit = 0x80000000;

}  // namespace sim
