// Rewrites of the two flash parameter blocks. The driver reads the flash
// through its memory map; it changes it only a whole 4 KB block at a time:
// the block is copied into an SMM pool buffer, changed there, erased and
// written back through the SMM flash service, and the buffer is freed.
#pragma once

#include <stdint.h>

#include "platform/uefi_types.h"

namespace hw {

// Replaces length bytes (at most the 64 of the record) at block B offset
// 0x100 with those at source. While CMOS bank 1 index 0x6B bit 5 is 0 the
// record being replaced is also kept at offset 0x140, and the bit is set
// only once that block has reached the flash, so a failed rewrite leaves
// the backup to the next one. Returns the pool's status when no buffer was
// had, else the erase's status when it failed, else the write's, and
// EFI_DEVICE_ERROR when the block does not read back as written.
EFI_STATUS RewriteKeyRecord(uint64_t length, const uint8_t* source);

// Sets the one-shot flag at block A offset 0x5F2 to 0; reports nothing.
// The write is issued even after a failed erase: the buffer differs from
// the flash only in a byte that becomes 0, and programming clears bits, so
// the write alone still clears the flag.
void ClearArmedFlag();

}  // namespace hw
