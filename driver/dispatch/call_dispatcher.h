// The mailbox-call handler: each call brings a function code whose low
// seven bits choose the family and whose bit 7 the phase (0 request,
// 1 completion). Family 2 runs the command byte M[32] through the built-in
// commands and the command table, behind the restricted-caller gate.
#pragma once

#include <stdint.h>

#include "platform/uefi_types.h"

namespace mailbox {

constexpr uint8_t kPhaseBit = 0x80;
constexpr uint8_t kFamilyMask = 0x7F;
constexpr uint8_t kFamilyBootPreset = 0;
constexpr uint8_t kFamilyService = 1;
constexpr uint8_t kFamilyCommand = 2;
constexpr uint8_t kFamilyCmosStatus = 3;

// The restricted-caller tag "WWIH" as M[860..863] read little-endian.
constexpr uint32_t kRestrictedTag = 0x48495757;
// Commands a restricted caller is never admitted to, even with the grant.
constexpr uint8_t kRestrictedFirst = 0x81;
constexpr uint8_t kRestrictedLast = 0x89;

// Caution: outside input (the function code and the whole mailbox area are
// written by the operating system).
uint8_t EFIAPI MailboxCallHandler(uint8_t functionCode);

// Built-in commands first, then the command table, for CapturedCommand.
uint8_t CommandDispatch(uint8_t phase);

}  // namespace mailbox
