/*
 * Reads the EC switch byte once, compares both switches with their CMOS bits, then writes the
 * differences and, last, the checksum over them.
 */
#include "mailbox/switch_state_sync.h"

#include "hw/cmos_store.h"
#include "hw/ec_channel.h"

namespace mailbox {

namespace {

constexpr uint8_t kEcSwitchByte = 0x41;
constexpr uint8_t kSwitchIndex = 0x6B;

struct SwitchBit {
  uint8_t cmosBit;
  uint8_t ecMask;  // all these EC bits set: the switch is on
};
// Written in this order.
constexpr SwitchBit kSwitches[] = {
    {3, 0xE0},
    {2, 0x1A},
};

}  // namespace

void SyncSwitchState() {
  uint8_t e = hw::EcRamRead(kEcSwitchByte);
  uint32_t wanted[2];
  bool due[2];
  for (unsigned i = 0; i < 2; ++i) {
    // A partial match counts as off: 0xF8 gives 1 for mask 0xE0, but 0 for 0x1A, because bit 1 is
    // clear.
    wanted[i] = (e & kSwitches[i].ecMask) == kSwitches[i].ecMask ? 1 : 0;
    due[i] = hw::CmosReadBits(kSwitchIndex, kSwitches[i].cmosBit, 1) != wanted[i];
  }
  bool written = false;
  for (unsigned i = 0; i < 2; ++i) {
    if (!due[i]) continue;
    hw::CmosWriteBits(kSwitchIndex, kSwitches[i].cmosBit, 1, wanted[i]);
    written = true;
  }
  if (written) hw::CmosStoreChecksum(hw::kCmosOptionsHigh);
}

}  // namespace mailbox
