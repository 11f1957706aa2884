// Battery-backed CMOS RAM: byte access to both banks, bit fields of bank 1
// and the 16-bit additive checksums of its two option ranges.
#pragma once

#include "platform/uefi_types.h"

namespace hw {

constexpr uint16_t kCmosBank0Index = 0x70;
constexpr uint16_t kCmosBank0Data = 0x71;
constexpr uint16_t kCmosBank1Index = 0x72;
constexpr uint16_t kCmosBank1Data = 0x73;
constexpr uint8_t kCmosIndexMask = 0x80;  // set on every index written (NMI off on 0x70)
constexpr uint8_t kCmosLastIndex = 0x7F;

// A checksummed range of bank 1 and where its sum is stored (the ranges
// themselves are in hw/cmos_map.h).
struct CmosChecksumRange {
  uint8_t first, last, hiIndex, loIndex;
};

// Bank 0 means ports 0x70/0x71, any other value 0x72/0x73. The byte
// operations run their index/data pair with interrupts off and restore the
// interrupt flag as they found it. Indexes above 0x7F are refused: a read
// answers 0, a write does nothing, and no port is touched.
uint8_t CmosRead(uint8_t bank, uint8_t index);
void CmosWrite(uint8_t bank, uint8_t index, uint8_t value);

// Bit fields of width 1..32 starting at bit 0..7 of a bank 1 index, running
// upwards across consecutive indexes. Width 0 or above 32 touches no port
// (reads answer 0); so does a field that would run past index 0x7F.
uint32_t CmosReadBitsOn(uint16_t indexPort, uint16_t dataPort, uint8_t index, uint8_t bit, uint8_t width);
void CmosWriteBitsOn(uint16_t indexPort, uint16_t dataPort, uint8_t index, uint8_t bit, uint8_t width, uint32_t value);
uint32_t CmosReadBits(uint8_t index, uint8_t bit, uint8_t width);
void CmosWriteBits(uint8_t index, uint8_t bit, uint8_t width, uint32_t value);

// 16-bit wrapping sum of first..last inclusive; 0 when first > last or when
// the range runs past 0x7F.
uint16_t CmosSum(uint8_t bank, uint8_t first, uint8_t last);
void CmosStoreChecksum(uint8_t bank, uint8_t first, uint8_t last, uint8_t hiIndex, uint8_t loIndex);
EFI_STATUS CmosVerifyChecksum(uint8_t bank, uint8_t first, uint8_t last, uint8_t hiIndex, uint8_t loIndex);

inline void CmosStoreChecksum(const CmosChecksumRange& r) {
  CmosStoreChecksum(1, r.first, r.last, r.hiIndex, r.loIndex);
}
inline EFI_STATUS CmosVerifyChecksum(const CmosChecksumRange& r) {
  return CmosVerifyChecksum(1, r.first, r.last, r.hiIndex, r.loIndex);
}

}  // namespace hw
