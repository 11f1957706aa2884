// Keeps the two switch states stored in CMOS bank 1 index 0x6B (bits 3 and
// 2) in line with the EC's switch-state byte ECRAM[0x41].
#pragma once

namespace mailbox {

// Writes only the bits that differ and refreshes the 0x60..0x6B checksum
// when it wrote one.
void SyncSwitchState();

}  // namespace mailbox
