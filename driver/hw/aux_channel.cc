#include "hw/aux_channel.h"

#include "hw/smm_io.h"
#include "hw/timing.h"
#include "platform/cpu.h"

namespace hw {

uint8_t AuxCommand(uint8_t command, uint8_t data) {
  (void)KbcWaitInputEmpty(kKbcCommand);
  SmmIoWrite8(kKbcCommand, command);
  (void)KbcWaitInputEmpty(kKbcCommand);
  SmmIoWrite8(kKbcData, data);
  (void)KbcWaitInputEmpty(kKbcCommand);
  (void)KbcWaitOutputFull(kKbcCommand);
  return cpu::IoRead8(kKbcData);
}

uint8_t AuxReadDelivered() {
  (void)KbcWaitOutputFull(kKbcCommand);
  return cpu::IoRead8(kKbcData);
}

}  // namespace hw
