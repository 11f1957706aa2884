#include "sw_smi/turbo_control.h"

#include "state/driver_state.h"
#include "hw/ec_channel.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace core {

void TurboControl() {
  if (SetupRead8(kSetupTurboControl) == 0) return;
  uint64_t m = cpu::ReadMsr(kMsrMiscEnable);
  if ((hw::EcRamRead(hw::kEcRamTurbo) & hw::kEcTurboAllowed) != 0) {
    if (SetupRead8(kSetupTurboReenable) == 0 || (m & kTurboDisable) == 0) return;
    cpu::WriteMsr(kMsrMiscEnable, m & ~kTurboDisable);
  } else {
    if ((m & kTurboDisable) != 0) return;
    cpu::WriteMsr(kMsrMiscEnable, m | kTurboDisable);
  }
}

}  // namespace core
