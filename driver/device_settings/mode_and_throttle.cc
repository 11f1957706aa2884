#include "device_settings/mode_and_throttle.h"

#include "hw/processor_throttle.h"
#include "hw/ec_channel.h"
#include "mailbox/command_codes.h"
#include "mailbox/mailbox_area.h"

namespace mailbox {

namespace {

constexpr uint8_t kModeMask = 0x03;
constexpr uint8_t kThrottleReportMask = 0x7F;
constexpr uint8_t kThrottleRequestMask = 0x0F;

}  // namespace

uint8_t ModeAndThrottle(uint8_t) {
  // The command the dispatcher chose this handler by, not M[32] again.
  uint8_t command = gDriver.mailbox.capturedCommand;
  uint8_t request = Read8(kData);
  uint8_t mode = Read8(kMode) & kModeMask;

  bool applied = true;
  uint8_t newMode = 0;
  if (command == kCmdModeThrottle && request >= 2) {
    Write8(kData, mode != 0 ? 1 : 0);
    applied = false;
  } else if (command == kCmdModeThrottle) {
    newMode = static_cast<uint8_t>(request * 2);
    Write8(kMode, newMode);
    Write8(kData, newMode);
  } else if (command == kCmdModeSet) {
    newMode = request & kModeMask;
    Write8(kMode, newMode);
  } else {
    Write8(kData, mode);
    applied = false;
  }

  if (!applied) {
    Write8(kData + 1, static_cast<uint8_t>(hw::ThrottleRequestMailbox()) & kThrottleReportMask);
  } else {
    if (command == kCmdModeSet) {
      // Set and evaluated now; 0x13 only clears the request, which takes
      // effect at the next evaluation.
      hw::SetThrottleRequestMailbox(static_cast<int8_t>(Read8(kData + 1) & kThrottleRequestMask));
      hw::ApplyThrottle();
    } else {
      hw::SetThrottleRequestMailbox(0);
    }
    hw::EcRamWrite(hw::kEcRamMode, newMode & kModeMask);
    hw::EcCommandWrite(hw::kEcCmdMode, hw::kEcModeChanged);
  }
  Write8(kCommand, 0);
  return 1;
}

}  // namespace mailbox
