#include "sim/devices/switch_lines.h"

#include <fmt/format.h>

namespace sim {

namespace {

uint32_t* RegisterOf(SwitchLinesState* s, uint16_t port) {
  return (port & ~3u) == kSecondSwitchLinePort ? &s->second : &s->first;
}

uint32_t Read(void* opaque, uint16_t port, unsigned size, Origin) {
  uint32_t v = *RegisterOf(static_cast<SwitchLinesState*>(opaque), port) >> (8 * (port & 3));
  return size >= 4 ? v : v & ((1u << (8 * size)) - 1u);
}

void Write(void* opaque, uint16_t port, uint32_t value, unsigned size, Origin) {
  uint32_t* reg = RegisterOf(static_cast<SwitchLinesState*>(opaque), port);
  unsigned shift = 8 * (port & 3);
  for (unsigned i = 0; i < size && shift + 8 * i < 32; ++i) {
    uint32_t mask = 0xFFu << (shift + 8 * i);
    *reg = (*reg & ~mask) | ((value >> (8 * i)) & 0xFFu) << (shift + 8 * i);
  }
}

std::string Describe(void*, uint16_t port, bool, uint32_t value) {
  bool second = (port & ~3u) == kSecondSwitchLinePort;
  if (port & 3) return fmt::format("{} switch line register, byte {}", second ? "second" : "first", port & 3);
  bool high = (value & kSwitchLineBit) != 0;
  return fmt::format("{} switch line {} (switch {})", second ? "second" : "first", high ? "high" : "low",
                     high != second ? "on" : "off");
}

}  // namespace

const PortOps kSwitchLinesOps = {"switch-lines", Read, Write, Describe};

void SwitchLinesMap(SwitchLinesState* s, PortBus* bus) {
  bus->Map(kSecondSwitchLinePort, 4, &kSwitchLinesOps, s, CostClass::ChipsetIo);
  bus->Map(kFirstSwitchLinePort, 4, &kSwitchLinesOps, s, CostClass::ChipsetIo);
}

}  // namespace sim
