#include "dispatch/builtin_commands.h"

#include "boot_order/boot_order.h"
#include "setup/setup_data.h"
#include "setup/setup_sync.h"
#include "state/driver_state.h"
#include "hw/cmos_map.h"
#include "hw/ec_channel.h"
#include "mailbox/command_handler.h"
#include "mailbox/command_codes.h"
#include "mailbox/mailbox_area.h"
#include "device_settings/switch_state_sync.h"
#include "dispatch/version_text.h"

namespace mailbox {

namespace {

constexpr uint8_t kCapabilityPresent = 1;
constexpr uint8_t kCmosStatusPending = 0x20;    // bit 5 of the status byte
constexpr uint8_t kCmosStatusClearMask = 0xCF;  // clears bits 4 and 5

uint8_t Param(unsigned k) { return Read8(kData + k); }

// The parameter bytes are read one statement each, so that their reads
// come in the same order whatever the compiler.
void EcPassThrough() {
  uint8_t readHigh = Param(3);
  uint8_t readLow = Param(2);
  if ((readHigh & readLow) == 0xFF) {
    Write8(kData, hw::EcCommandRead(Param(0)));
  } else {
    uint8_t command = Param(1);
    uint8_t data = Param(0);
    hw::EcCommandWrite(command, data);
  }
}

bool CapabilityPresent() { return SetupRead8(kSetupCapability) == kCapabilityPresent; }

// Request-phase built-ins; false when the command is not one of them.
bool RequestBuiltin(uint8_t command) {
  switch (command) {
    case kCmdEcPassThrough: EcPassThrough(); break;
    case kCmdSetupSync:
    case kCmdSetupRead:
    case kCmdSetupWrite: diag::SetupSync(command, Param(0)); break;
    case kCmdVersionText:
    case kCmdVersionTextAlt: VersionText(); break;
    case kCmdBootOrder:
    case kCmdBootOrderRead:
    case kCmdBootOrderWrite: boot::BootOrder(command, Param(0)); break;
    case kCmdCapability: Write8(kData, CapabilityPresent() ? 1 : 0); break;
    case kCmdCapabilityFill:
      FillMailboxData(0xFF);
      if (CapabilityPresent()) Write8(kData, 1);
      break;
    case kCmdCompleteOnly:
    case kCmdCompleteOnlyAlt: break;
    default: return false;
  }
  return true;
}

// Completion-phase built-ins; false when the command is not one of them.
bool CompletionBuiltin(uint8_t command) {
  const MailboxState& captured = gDriver.mailbox;
  switch (command) {
    case kCmdSwitchSync:
      if (captured.capturedData[0] == 0) SyncSwitchState();
      break;
    case kCmdStatusClear: {
      uint8_t v = hw::CmosReadByte(hw::kCmosStatusByte);
      if (v & kCmosStatusPending) hw::CmosWriteByte(hw::kCmosStatusByte, v & kCmosStatusClearMask);
      break;
    }
    case kCmdSetupReplay:
      // Replays the setup command as a write of the single option M[48].
      Write8(kCommand, kCmdSetupSync);
      FillMailboxData(0xFF);
      Write8(diag::kReplayedOption, 0);
      diag::SetupSync(kCmdSetupSync, 1);
      Write8(kCommand, 0);
      break;
    case kCmdOptionBit: {
      uint8_t v = Param(0);
      if (captured.capturedData[0] != 0xFF && (v == 0 || v == 1)) {
        hw::CmosWriteFieldAndSum(hw::kCmosOptionBit7, v);
      }
      break;
    }
    default: return false;
  }
  return true;
}

}  // namespace

uint8_t BuiltinCommand(uint8_t phase, uint8_t* result) {
  uint8_t command = gDriver.mailbox.capturedCommand;
  if (phase == kRequestPhase) {
    if (!RequestBuiltin(command)) return 0;
    Write8(kCommand, 0);
    *result = 1;
    return 1;
  }
  return CompletionBuiltin(command) ? 1 : 0;
}

}  // namespace mailbox
