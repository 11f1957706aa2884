// The request captured in the request phase of every command call, so that
// the completion phase works on the request as it stood then, whatever the
// caller has written into the mailbox since.
#pragma once

#include <stdint.h>

struct MailboxState {
  uint8_t capturedCommand;              // copy of M[32]
  alignas(8) uint8_t capturedData[32];  // copy of M[34..65], taken 8 bytes to a store
};
