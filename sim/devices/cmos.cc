#include "sim/devices/cmos.h"

#include <string>

#include <fmt/format.h>

namespace sim {

namespace {

int BankOf(uint16_t port) { return port >= kCmosBank1Index ? 1 : 0; }

uint32_t CmosRead(void* opaque, uint16_t port, unsigned, Origin) {
  auto* s = static_cast<CmosState*>(opaque);
  int bank = BankOf(port);
  if ((port & 1) == 0) return s->index[bank];
  return s->bank[bank][s->index[bank]];
}

void CmosWrite(void* opaque, uint16_t port, uint32_t value, unsigned, Origin) {
  auto* s = static_cast<CmosState*>(opaque);
  int bank = BankOf(port);
  if ((port & 1) == 0) {
    s->index[bank] = value & kCmosIndexBits;
    if (bank == 0) s->nmi_masked = (value & 0x80) != 0;
    return;
  }
  s->bank[bank][s->index[bank]] = static_cast<uint8_t>(value);
}

std::string CmosDescribe(void* opaque, uint16_t port, bool write, uint32_t value) {
  auto* s = static_cast<CmosState*>(opaque);
  int bank = BankOf(port);
  if ((port & 1) == 0)
    return write ? fmt::format("cmos{} index 0x{:02x}", bank, value & kCmosIndexBits)
                 : fmt::format("cmos{} index", bank);
  return fmt::format("cmos{}[0x{:02x}]", bank, s->index[bank]);
}

}  // namespace

const PortOps kCmosPortOps = {"cmos", CmosRead, CmosWrite, CmosDescribe};

void CmosMap(CmosState* s, PortBus* bus) { bus->Map(kCmosBank0Index, 4, &kCmosPortOps, s, CostClass::LpcIo); }

uint16_t CmosBankSum(const CmosState& s, int bank, int first, int last) {
  uint16_t sum = 0;
  for (int i = first; i <= last; ++i) sum = static_cast<uint16_t>(sum + s.bank[bank][i]);
  return sum;
}

// hi and lo must lie outside first..last, or storing the sum would change it. Bytes 05 01 00 20 02
// followed by zeros sum to 0x0028, stored as 0x00 in hi and 0x28 in lo.
void CmosFixChecksum(CmosState* s, int first, int last, int hi, int lo) {
  uint16_t sum = CmosBankSum(*s, 1, first, last);
  s->bank[1][hi] = static_cast<uint8_t>(sum >> 8);
  s->bank[1][lo] = static_cast<uint8_t>(sum);
}

}  // namespace sim
