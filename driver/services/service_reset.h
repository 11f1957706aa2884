// Service command 0x30: releases the key store's erase lock and takes back
// the one-shot states of the date-and-time enable field and of bank 1
// index 0x42 bits 2..4.
#pragma once

namespace services {

// The enable field (bank 1 index 0x65 bits 4..6) at 1 or 5 becomes 0, at 3
// becomes 2, with the 0x60..0x6B checksum refreshed; an even value or 7 is
// left alone and no checksum is rewritten. Index 0x42 bits 2..4 are
// cleared when not 0 (no checksum covers them).
void ServiceReset();

}  // namespace services
