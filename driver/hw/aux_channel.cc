#include "hw/pointing_device.h"

#include "hw/smm_io.h"
#include "hw/timing.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"

namespace hw {

namespace {

// The knock: each command is sent only after the one before was acknowledged.
constexpr uint8_t kKnock[] = {kAuxSetScaling11, kAuxSetScaling11, kAuxSetScaling11, kAuxStatusRequest};
constexpr uint8_t kExpectedStatus1 = 0x3C;
constexpr uint8_t kExpectedStatus2 = 0x03;

uint8_t ReadDeliveredByte() {
  (void)KbcWaitOutputFull(kKbcCommand);
  return cpu::IoRead8(kKbcData);
}

bool KnockAcknowledged() {
  for (uint8_t command : kKnock)
    if (AuxCommand(kKbcWriteAux, command) != kAuxAck) return false;
  return true;
}

}  // namespace

uint8_t AuxCommand(uint8_t command, uint8_t data) {
  (void)KbcWaitInputEmpty(kKbcCommand);
  SmmIoWrite8(kKbcCommand, command);
  (void)KbcWaitInputEmpty(kKbcCommand);
  SmmIoWrite8(kKbcData, data);
  (void)KbcWaitInputEmpty(kKbcCommand);
  (void)KbcWaitOutputFull(kKbcCommand);
  return cpu::IoRead8(kKbcData);
}

void IdentifyPointingDevice() {
  mailbox::Write8(kPointingDeviceResult, 0);
  uint8_t s1 = 0, s2 = 0;
  for (unsigned attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
    if (!KnockAcknowledged()) continue;
    s1 = ReadDeliveredByte();
    s2 = ReadDeliveredByte();
    (void)ReadDeliveredByte();
    break;
  }
  if (s1 == kExpectedStatus1 && s2 == kExpectedStatus2) mailbox::Write8(kPointingDeviceResult, kPointingDeviceIdentified);
}

}  // namespace hw
