// CMOS RAM: two 128-byte banks, index ports 0x70/0x72 and data ports
// 0x71/0x73. Bit 7 of an index written to 0x70 is the NMI mask, not part of
// the index; bank 1 ignores it the same way.
#pragma once

#include <array>
#include <cstdint>

#include "sim/devices/cmos_regs.h"
#include "sim/port_bus.h"

namespace sim {

struct CmosState {
  std::array<std::array<uint8_t, kCmosBankSize>, 2> bank{};
  std::array<uint8_t, 2> index{};  // selected index, bit 7 stripped
  bool nmi_masked = false;         // last bit 7 written to port 0x70
};

extern const PortOps kCmosPortOps;
void CmosMap(CmosState* s, PortBus* bus);

// 16-bit sum of bank 1 first..last, as the firmware stores it (high, low).
uint16_t CmosBankSum(const CmosState& s, int bank, int first, int last);
void CmosFixChecksum(CmosState* s, int first, int last, int hi, int lo);
inline void CmosFixChecksum(CmosState* s, const CmosSumLayout& r) { CmosFixChecksum(s, r.first, r.last, r.hi, r.lo); }

}  // namespace sim
