#include "device_settings/switch_state_sync.h"

#include "hw/cmos_map.h"
#include "hw/ec_channel.h"

namespace mailbox {

namespace {

struct SwitchBit {
  const hw::CmosField* stored;
  uint8_t ecMask;  // all these EC bits set: the switch is on
};
// Written in this order.
constexpr SwitchBit kSwitches[] = {
    {&hw::kCmosFirstSwitch, hw::kEcSwitchFirstOn},
    {&hw::kCmosSecondSwitch, hw::kEcSwitchSecondOn},
};
static_assert(hw::kCmosFirstSwitch.range == hw::kCmosSecondSwitch.range, "one checksum refresh covers both");

}  // namespace

void SyncSwitchState() {
  uint8_t e = hw::EcRamRead(hw::kEcRamSwitchState);
  uint32_t wanted[2];
  bool due[2];
  for (unsigned i = 0; i < 2; ++i) {
    wanted[i] = (e & kSwitches[i].ecMask) == kSwitches[i].ecMask ? 1 : 0;
    due[i] = hw::CmosReadField(*kSwitches[i].stored) != wanted[i];
  }
  bool written = false;
  for (unsigned i = 0; i < 2; ++i) {
    if (!due[i]) continue;
    hw::CmosWriteField(*kSwitches[i].stored, wanted[i]);
    written = true;
  }
  if (written) hw::CmosRefreshChecksum(hw::kCmosFirstSwitch);
}

}  // namespace mailbox
