#include "sw_smi/pointing_device.h"

#include "hw/aux_channel.h"
#include "mailbox/mailbox_area.h"

namespace core {

namespace {

// The knock: each command is sent only after the one before was acknowledged.
constexpr uint8_t kKnock[] = {hw::kAuxSetScaling11, hw::kAuxSetScaling11, hw::kAuxSetScaling11, hw::kAuxStatusRequest};
constexpr uint8_t kExpectedStatus1 = 0x3C;
constexpr uint8_t kExpectedStatus2 = 0x03;

bool KnockAcknowledged() {
  for (uint8_t command : kKnock)
    if (hw::AuxCommand(hw::kKbcWriteAux, command) != hw::kAuxAck) return false;
  return true;
}

}  // namespace

void IdentifyPointingDevice() {
  mailbox::Write8(mailbox::kPointingDeviceResult, 0);
  uint8_t s1 = 0, s2 = 0;
  for (unsigned attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
    if (!KnockAcknowledged()) continue;
    s1 = hw::AuxReadDelivered();
    s2 = hw::AuxReadDelivered();
    (void)hw::AuxReadDelivered();
    break;
  }
  if (s1 == kExpectedStatus1 && s2 == kExpectedStatus2)
    mailbox::Write8(mailbox::kPointingDeviceResult, kPointingDeviceIdentified);
}

}  // namespace core
