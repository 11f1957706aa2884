// Table commands that read and set single CMOS option bits: 0x15 (bank 1
// index 0x00 bit 7), 0xEB (index 0x01 bit 2) and 0xEC (index 0x01 bit 3).
#pragma once

#include <stdint.h>

namespace mailbox {

// M[34] = 0xFF reads the bit into M[34], 0 or 1 writes it; both leave M[32]
// and answer 0. Any other M[34] reads the bit into M[34] and completes.
// Caution: outside input (M[34]).
uint8_t OptionBit15(uint8_t phase);

// M[34] = 0 reads the bit into M[34]; 1 answers 1 (0xEB) or 0 (0xEC); 2
// sets the bit from M[35] (0xEB: any nonzero value, 0xEC: only 1), writing
// it and its checksum only when it changes. Both complete.
// Caution: outside input (M[34], M[35]).
uint8_t OptionBitEB(uint8_t phase);
uint8_t OptionBitEC(uint8_t phase);

}  // namespace mailbox
