// The boot device order in CMOS (hw::kCmosBootOrder), exchanged with the
// mailbox in its own device numbering 1..6.
#pragma once

#include <stdint.h>

namespace boot {

constexpr uint8_t kUnknownCode = 0xFF;

// Mailbox device code <-> CMOS device code; anything else gives 0xFF.
uint8_t MailboxToCmosCode(uint8_t mailboxCode);
uint8_t CmosToMailboxCode(uint8_t cmosCode);

// Read (command 0x92 or mode 0), write (command 0x93 or mode 1), otherwise
// a raw read of the stored bytes. command is M[32] as the caller read it.
// Caution: outside input (the data bytes M[34..65]).
void BootOrder(uint8_t command, uint8_t mode);

}  // namespace boot
