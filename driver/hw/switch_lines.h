// The two 32-bit I/O registers whose bit 31 carries the switch states to
// the chipset. The senses are opposite: the second switch's line at 0xAC0
// is low when the switch is on, the first switch's line at 0xAC8 is high.
#pragma once

#include <stdint.h>

#include "platform/cpu.h"

namespace hw {

constexpr uint16_t kSecondSwitchLinePort = 0xAC0;
constexpr uint16_t kFirstSwitchLinePort = 0xAC8;
constexpr uint32_t kSwitchLineBit = 0x80000000;  // bit 31

// Reads the register, sets or clears bit 31, writes it back; the other bits
// keep what the register held.
inline void SetSwitchLine(uint16_t port, bool high) {
  uint32_t v = cpu::IoRead32(port);
  v = high ? (v | kSwitchLineBit) : (v & ~kSwitchLineBit);
  cpu::IoWrite32(port, v);
}

}  // namespace hw
