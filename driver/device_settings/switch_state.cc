#include "device_settings/switch_state.h"

#include "state/driver_state.h"
#include "hw/cmos_map.h"
#include "hw/ec_channel.h"
#include "hw/switch_lines.h"
#include "device_settings/switch_state_sync.h"

namespace mailbox {

namespace {

constexpr uint8_t kSyncBelow = 0xF0;
constexpr uint8_t kDriveLines = 0xF1;
constexpr uint8_t kStoreFirstFrom = 0xF9;
constexpr uint8_t kStoreFirstOn = 0xFA;
constexpr uint8_t kStoreFirstTo = 0xFC;
constexpr uint8_t kTakeFromEc = 0xFD;
// What 0xFD leaves as the captured request when the first switch is gated
// on: the lines gate and the first switch's state bits.
constexpr uint8_t kEcReportMask = hw::kEcSwitchLinesGate | hw::kEcSwitchFirstState;
static_assert(kEcReportMask == 0xD0 && kEcReportMask < kSyncBelow, "the report selects the synchronisation");
static_assert(hw::kCmosFirstSwitch.range == hw::kCmosSecondSwitch.range, "one checksum covers both switches");

bool Stored(const hw::CmosField& f) { return hw::CmosReadField(f) != 0; }

// The second switch's line carries its stored state inverted.
void DriveSecondLine() { hw::SetSwitchLine(hw::kSecondSwitchLinePort, !Stored(hw::kCmosSecondSwitch)); }

// Drives both lines from the stored states and gives the EC the states it
// lacks in its gated bits.
void DriveLines(uint8_t e) {
  uint8_t next = e;
  bool first = Stored(hw::kCmosFirstSwitch);
  if (e & hw::kEcSwitchFirstGate) next = first ? (next | hw::kEcSwitchFirstState) : (next & ~hw::kEcSwitchFirstState);
  hw::SetSwitchLine(hw::kFirstSwitchLinePort, first);
  bool second = Stored(hw::kCmosSecondSwitch);
  if (e & hw::kEcSwitchSecondGate)
    next = second ? (next | hw::kEcSwitchSecondState) : (next & ~hw::kEcSwitchSecondState);
  DriveSecondLine();
  if (hw::EcRamRead(hw::kEcRamSwitchState) != next) {
    hw::EcRamWrite(hw::kEcRamSwitchState, next);
    hw::EcWrite(hw::kEcRegSwitchMirror, next);
  }
}

// Stores the state the EC's gated bits report; answers what becomes the
// captured request.
uint8_t TakeFromEc(uint8_t e) {
  bool firstGated = (e & hw::kEcSwitchFirstGate) != 0;
  if (e & hw::kEcSwitchLinesGate) {
    const hw::CmosField* written = nullptr;
    if (firstGated) {
      written = &hw::kCmosFirstSwitch;
      hw::CmosWriteField(*written, (e & hw::kEcSwitchFirstLow) ? 1 : 0);
    } else if (e & hw::kEcSwitchSecondGate) {
      written = &hw::kCmosSecondSwitch;
      hw::CmosWriteField(*written, (e & hw::kEcSwitchSecondState) ? 1 : 0);
    }
    if (written != nullptr) hw::CmosRefreshChecksum(*written);
  }
  return firstGated ? (e & kEcReportMask) : 0;
}

}  // namespace

uint8_t SwitchState(uint8_t) {
  uint8_t& request = gDriver.mailbox.capturedData[0];
  uint8_t s = request;
  uint8_t e = hw::EcRamRead(hw::kEcRamSwitchState);
  bool linesGated = (e & hw::kEcSwitchLinesGate) != 0;

  if (s < kSyncBelow) {
    SyncSwitchState();
    if (linesGated) DriveSecondLine();
  } else if (s >= kStoreFirstFrom && s <= kStoreFirstTo) {
    hw::CmosWriteFieldAndSum(hw::kCmosFirstSwitch, s == kStoreFirstOn ? 1 : 0);
  } else if (s == kDriveLines) {
    if (linesGated) DriveLines(e);
  } else if (s == kTakeFromEc) {
    request = TakeFromEc(e);
  }
  return 0;
}

}  // namespace mailbox
