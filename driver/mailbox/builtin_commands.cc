/*
 * Serves a fixed set of mailbox commands, chosen by the command byte captured in the request
 * phase, with a separate switch for each phase. Request-phase commands take parameters from the
 * live data bytes, and replies go back over the same bytes. Completion-phase commands act on CMOS,
 * the setup exchange or the switch state, and two of them also consult the captured data.
 */
#include "mailbox/builtin_commands.h"

#include "boot/boot_order.h"
#include "setup_data.h"
#include "diag/setup_sync.h"
#include "driver_state.h"
#include "hw/cmos_store.h"
#include "hw/ec_channel.h"
#include "mailbox/call_dispatcher.h"
#include "mailbox/mailbox_area.h"
#include "mailbox/switch_state_sync.h"
#include "mailbox/version_text.h"

namespace mailbox {

namespace {

constexpr uint8_t kCapabilityPresent = 1;
constexpr uint8_t kCmosStatusIndex = 0x40;  // bank 1
constexpr uint8_t kCmosStatusPending = 0x20;
constexpr uint8_t kCmosStatusClearMask = 0xCF;
constexpr uint8_t kOptionBitIndex = 0x00;   // bank 1, bit 7, in the low checksummed range
constexpr uint8_t kOptionBit = 7;
constexpr uint8_t kSetupSyncCommand = 0x17;
constexpr uint32_t kSetupReplayOption = 48;  // the one option byte command 0x87 supplies

uint8_t Param(unsigned k) { return Read8(kData + k); }

void EcPassThrough() {
  // The AND gives 0xFF only when both bytes are 0xFF, which selects a read; its reply then
  // replaces the request in byte 0.
  if ((Param(3) & Param(2)) == 0xFF) {
    Write8(kData, hw::EcCommandRead(Param(0)));
  } else {
    hw::EcCommandWrite(Param(1), Param(0));
  }
}

bool CapabilityPresent() { return SetupRead8(kSetupCapability) == kCapabilityPresent; }

// Request-phase built-ins; false when the command is not one of them.
bool RequestBuiltin(uint8_t command) {
  switch (command) {
    case 0x01: EcPassThrough(); break;
    case 0x17:
    case 0x8A:
    case 0x8B: diag::SetupSync(Param(0)); break;
    case 0x18:
    case 0x80: VersionText(); break;
    case 0x1C:
    case 0x92:
    case 0x93: boot::BootOrder(Param(0)); break;
    case 0x1F: Write8(kData, CapabilityPresent() ? 1 : 0); break;
    case 0x9B:
      // Absence is answered with 0xFF here, not with the 0 of command 0x1F.
      FillMailboxData(0xFF);
      if (CapabilityPresent()) Write8(kData, 1);
      break;
    // Accepted without work, yet still a built-in: the command byte is cleared and the command
    // table is not searched.
    case 0xA7:
    case 0xA8: break;
    default: return false;
  }
  return true;
}

// Completion-phase built-ins; false when the command is not one of them.
bool CompletionBuiltin(uint8_t command) {
  const MailboxState& captured = gDriver.mailbox;
  switch (command) {
    case 0x10:
      if (captured.capturedData[0] == 0) SyncSwitchState();
      break;
    case 0x84: {
      uint8_t v = hw::CmosRead(1, kCmosStatusIndex);
      // The mask drops bits 4 and 5 together, so 0x75 becomes 0x45.
      if (v & kCmosStatusPending) hw::CmosWrite(1, kCmosStatusIndex, v & kCmosStatusClearMask);
      break;
    }
    case 0x87:
      // Replays setup command 0x17 as a write of the single option M[48].
      Write8(kCommand, kSetupSyncCommand);
      FillMailboxData(0xFF);
      // M[48] is data byte 14, so this zero has to follow the fill.
      Write8(kSetupReplayOption, 0);
      diag::SetupSync(1);
      Write8(kCommand, 0);
      break;
    case 0xC1: {
      uint8_t v = Param(0);
      if (captured.capturedData[0] != 0xFF && (v == 0 || v == 1)) {
        hw::CmosWriteBits(kOptionBitIndex, kOptionBit, 1, v);
        // Stored after the bit so that the checksum covers its new value.
        hw::CmosStoreChecksum(hw::kCmosOptionsLow);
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
    // Clearing the live byte does not disturb the completion phase, which selects by the captured
    // copy.
    Write8(kCommand, 0);
    *result = 1;
    return 1;
  }
  return CompletionBuiltin(command) ? 1 : 0;
}

}  // namespace mailbox
