// Platform services of this notebook's firmware: the legacy-interrupt thunk,
// the setup-data and shared-area services and the mailbox-call service.
#pragma once

#include "platform/uefi_types.h"

// IA-32 register block for the legacy video service: every general register
// has a 32-bit slot; the low byte is the 8-bit low register, the next byte
// the high register, the low half the 16-bit register.
struct IA32_REGISTER_BLOCK {
  uint32_t Eax, Ebx, Ecx, Edx, Esi, Edi, Ebp, Esp;
  uint32_t Eflags;
  uint16_t Es, Cs, Ss, Ds, Fs, Gs;
};

struct LEGACY_THUNK_PROTOCOL;
using LEGACY_THUNK_FAR_CALL = EFI_STATUS(EFIAPI*)(LEGACY_THUNK_PROTOCOL* self, uint16_t segment, uint16_t offset,
                                                  IA32_REGISTER_BLOCK* regs);
// Runs the real-mode video interrupt with the register block loaded.
using LEGACY_THUNK_VIDEO_INT = EFI_STATUS(EFIAPI*)(LEGACY_THUNK_PROTOCOL* self, IA32_REGISTER_BLOCK* regs);
struct LEGACY_THUNK_PROTOCOL {
  LEGACY_THUNK_FAR_CALL FarCall;
  LEGACY_THUNK_VIDEO_INT VideoInt;
};

// Setup-data service: only its second member, the address of SetupData, is read.
struct SETUP_DATA_PROTOCOL {
  uint64_t Revision;
  uint64_t SetupData;
};

// Shared-area service: OsLevelArea and MailboxArea addresses.
struct SHARED_AREA_PROTOCOL {
  uint64_t OsLevelArea;
  uint64_t MailboxArea;
};

// Mailbox-call service. Neither operation takes the service pointer.
using MAILBOX_CALL_HANDLER = uint8_t(EFIAPI*)(uint8_t functionCode);
using MAILBOX_CONFIGURE = EFI_STATUS(EFIAPI*)(uint8_t smiCommandPort, uint64_t reserved, uint64_t parameterBlock,
                                              uint64_t parameterBlockSize, uint8_t arg5, uint64_t mailboxArea);
using MAILBOX_REGISTER_CALLBACK = EFI_STATUS(EFIAPI*)(MAILBOX_CALL_HANDLER handler);
struct MAILBOX_CALL_PROTOCOL {
  MAILBOX_CONFIGURE Configure;
  MAILBOX_REGISTER_CALLBACK RegisterCallback;
};
