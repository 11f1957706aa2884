// The single-bit CMOS options that the service commands serve in full.
#pragma once

namespace services {

// 0x35 and 0x36: bank 1 index 0x01 bit 3 cleared or set; the 0x00..0x0B
// checksum refreshed.
void OptionEcClear();
void OptionEcSet();

// 0x3F: M[815] := bank 1 index 0x01 bit 7.
void Option01Bit7Read();
// 0x40: bank 1 index 0x01 bit 7 := bit 0 of M[815]; checksum refreshed.
// Caution: outside input (M[815]).
void Option01Bit7Write();

// 0x43: bank 1 index 0x04 bit 1 := bit 0 of M[854], only when the bit
// differs from the whole byte M[854] (so a byte of 2 or more always
// writes); the checksum is refreshed only after a write.
// Caution: outside input (M[854]).
void PlatformOption();

}  // namespace services
