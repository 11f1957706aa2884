#include "dispatch/call_dispatcher.h"

#include "boot_order/boot_preset.h"
#include "state/driver_state.h"
#include "hw/cmos_map.h"
#include "dispatch/builtin_commands.h"
#include "dispatch/command_table.h"
#include "mailbox/grant_marker.h"
#include "mailbox/mailbox_area.h"
#include "services/password_gate.h"
#include "dispatch/service_command.h"

namespace mailbox {

namespace {

constexpr uint8_t kCmosStatusMask = 0x3F;  // bits 0..5 of the status byte
constexpr uint8_t kRefused = 0xFF;

// Function code 1: the service command family on M[33].
uint8_t ServiceCommandCall() { return services::ServiceCommand(Read8(kServiceCommand)); }

// Function code 3: bits 0..5 of the CMOS status byte.
uint8_t CmosStatusCall() { return hw::CmosReadByte(hw::kCmosStatusByte) & kCmosStatusMask; }

void CaptureRequest() {
  MailboxState& s = gDriver.mailbox;
  s.capturedCommand = Read8(kCommand);
  ReadBytes(s.capturedData, kData, kDataSize);
}

bool RestrictedCommand(uint8_t command) { return command >= kRestrictedFirst && command <= kRestrictedLast; }

// Function codes 0, 1 and 3, which have a request phase only. Out of line,
// as the command family is, so that a call that does nothing saves no
// registers.
[[gnu::noinline]] uint8_t OtherFamilyCall(uint8_t functionCode) {
  switch (functionCode) {
    case kFamilyService: return ServiceCommandCall();
    case kFamilyCmosStatus: return CmosStatusCall();
    default: return boot::BootPresetRequest();
  }
}

// Caution: outside input (the mailbox's request).
[[gnu::noinline]] uint8_t CommandCall(uint8_t phase) {
  // Captured before the gate, so a refused call still replaces the request.
  if (phase == kRequestPhase) CaptureRequest();

  if (Read32(kCallerTag) != kRestrictedTag) return CommandDispatch(phase);

  // A restricted caller is admitted only with the grant marker in place
  // while the password gate is unlocked, and never to the commands
  // 0x81..0x89. The marker alone is a constant any caller can write; the
  // gate's own state says whether it was granted. The command judged is
  // the captured one, the command that runs in either phase: in the request
  // phase the copy just taken, in the completion phase the request it
  // completes, whatever the caller has left in M[32] since.
  uint8_t result;
  if (Read32(kGateStatus) == kGrantMarker && services::PasswordGateUnlocked() &&
      !RestrictedCommand(gDriver.mailbox.capturedCommand)) {
    result = CommandDispatch(phase);
  } else {
    FillMailboxData(kRefused);
    Write8(kCommand, kRefused);
    result = 1;
  }
  // Only the first tag byte is cleared: the tag holds for one call.
  Write8(kCallerTag, 0);
  return result;
}

}  // namespace

uint8_t EFIAPI MailboxCallHandler(uint8_t functionCode) {
  if ((functionCode & kFamilyMask) == kFamilyCommand)
    return CommandCall((functionCode & kPhaseBit) ? kCompletionPhase : kRequestPhase);
  // Any other code, their completion phases among them, does nothing.
  if (functionCode != kFamilyBootPreset && functionCode != kFamilyService && functionCode != kFamilyCmosStatus)
    return 0;
  return OtherFamilyCall(functionCode);
}

uint8_t CommandDispatch(uint8_t phase) {
  uint8_t result = 0;
  if (BuiltinCommand(phase, &result)) return result;

  const CommandRow* row = FindCommandRow(gDriver.mailbox.capturedCommand);
  if (row == nullptr) return result;
  CommandHandler handler = (phase == kRequestPhase) ? row->primary : row->secondary;
  if (handler == nullptr) return 0;
  return handler(phase);
}

}  // namespace mailbox
