// Where the platform keeps its options in CMOS: one row per field (bank,
// index, first bit, width, checksummed range) and the two checksummed
// ranges of bank 1. Every user names its field from here; the checks at the
// end keep the map free of overlaps and of rows that lie about their range.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hw/cmos_store.h"

namespace hw {

// The two checksummed ranges of bank 1 (sum high byte first).
inline constexpr CmosChecksumRange kCmosOptionsLow = {0x00, 0x0B, 0x0C, 0x0D};
inline constexpr CmosChecksumRange kCmosOptionsHigh = {0x60, 0x6B, 0x6C, 0x6D};

// Which checksummed range covers a field.
enum class CmosSumRange : uint8_t { None, Low, High };

constexpr const CmosChecksumRange* ChecksumRangeOf(CmosSumRange r) {
  return r == CmosSumRange::Low ? &kCmosOptionsLow : r == CmosSumRange::High ? &kCmosOptionsHigh : nullptr;
}

// A field: its bits run upwards from bit `bit` of `index` across
// consecutive indexes, `width` bits in all; `range` is the checksummed
// range that covers it.
struct CmosField {
  uint8_t bank;
  uint8_t index;
  uint8_t bit;
  uint8_t width;
  CmosSumRange range;
};

// --- Bank 1, range 0x00..0x0B ---

// The option byte, read whole by the setup-option read; its bits are the
// eight fields below it.
inline constexpr CmosField kCmosOptionByte = {1, 0x00, 0, 8, CmosSumRange::Low};
inline constexpr CmosField kCmosOptionBit0 = {1, 0x00, 0, 1, CmosSumRange::Low};
inline constexpr CmosField kCmosOptionBit1 = {1, 0x00, 1, 1, CmosSumRange::Low};
inline constexpr CmosField kCmosOptionBit2 = {1, 0x00, 2, 1, CmosSumRange::Low};
inline constexpr CmosField kCmosOptionBit3 = {1, 0x00, 3, 1, CmosSumRange::Low};
inline constexpr CmosField kCmosOptionBit4 = {1, 0x00, 4, 1,
                                              CmosSumRange::Low};  // also: network controller handling allowed
inline constexpr CmosField kCmosOptionBit5 = {1, 0x00, 5, 1, CmosSumRange::Low};
inline constexpr CmosField kCmosOptionBit6 = {1, 0x00, 6, 1, CmosSumRange::Low};  // also: EC option update condition
inline constexpr CmosField kCmosOptionBit7 = {1, 0x00, 7, 1, CmosSumRange::Low};  // commands 0xC1 and 0x15
// Enable bit of the feature registers; it also enables the USB register step.
inline constexpr CmosField kCmosFeatureEnable = {1, 0x01, 0, 1, CmosSumRange::Low};
inline constexpr CmosField kCmosOptionEB = {1, 0x01, 2, 1, CmosSumRange::Low};      // command 0xEB
inline constexpr CmosField kCmosOptionEC = {1, 0x01, 3, 1, CmosSumRange::Low};      // command 0xEC, services 0x35/0x36
inline constexpr CmosField kCmosOption01Bit7 = {1, 0x01, 7, 1, CmosSumRange::Low};  // M[50], M[815]
inline constexpr CmosField kCmosOption03Bit5 = {1, 0x03, 5, 1, CmosSumRange::Low};  // M[51]
inline constexpr CmosField kCmosBootModeBit6 = {1, 0x03, 6, 1,
                                                CmosSumRange::Low};  // set by "EFI"/"FEFI", cleared by "FCSM"
inline constexpr CmosField kCmosBootModeBit7 = {1, 0x03, 7, 1, CmosSumRange::Low};  // set only by the plain "EFI"
inline constexpr CmosField kCmosOption04Bit0 = {1, 0x04, 0, 1, CmosSumRange::Low};
inline constexpr CmosField kCmosPlatformOption = {1, 0x04, 1, 1, CmosSumRange::Low};  // M[56], service 0x43
inline constexpr CmosField kCmosOption04Bits2 = {1, 0x04, 2, 3, CmosSumRange::Low};   // M[55], 3 bits
// The boot order: one CMOS device code a byte, first position first.
inline constexpr uint8_t kCmosBootOrderPositions = 7;
inline constexpr CmosField kCmosBootOrder = {1, 0x05, 0, 8 * kCmosBootOrderPositions, CmosSumRange::Low};

// --- Bank 1, 0x40..0x4B: no checksum ---

// A status byte: command 0x84 clears bits 4 and 5, function code 3 reads
// bits 0..5; the configuration block reads bits 4..5 as a field.
inline constexpr CmosField kCmosStatusByte = {1, 0x40, 0, 8, CmosSumRange::None};
inline constexpr CmosField kCmosStatusBits4 = {1, 0x40, 4, 2, CmosSumRange::None};
inline constexpr CmosField kCmosServiceField42 = {1, 0x42, 2, 3, CmosSumRange::None};  // cleared by service 0x30
inline constexpr CmosField kCmosBootSelect = {1, 0x43, 0, 2, CmosSumRange::None};  // reported after a boot-order write
inline constexpr CmosField kCmosEcOptionSource = {1, 0x43, 2, 1, CmosSumRange::None};  // bit 0 sent to EC register 0xB6
inline constexpr CmosField kCmosTableSwitchFlag = {1, 0x43, 4, 1,
                                                   CmosSumRange::None};  // cleared by the ACPI table switch
inline constexpr CmosField kCmosNetworkMarker = {1, 0x4A, 0, 8, CmosSumRange::None};  // 0x45 when the option is on
inline constexpr CmosField kCmosKeepFlag = {1, 0x4B, 4, 1, CmosSumRange::None};  // register interface kept across 0xE3

// --- Bank 1, range 0x60..0x6B ---

inline constexpr CmosField kCmosFeatureSelection = {1, 0x60, 0, 3, CmosSumRange::High};  // also the USB step mode
inline constexpr CmosField kCmosFeatureMode = {1, 0x60, 3, 3, CmosSumRange::High};
inline constexpr CmosField kCmosFeatureVariant = {1, 0x60, 6, 1, CmosSumRange::High};  // USB step mode before 2006
inline constexpr CmosField kCmosFeatureAmount = {1, 0x61, 0, 7, CmosSumRange::High};
inline constexpr CmosField kCmosDateYear = {1, 0x64, 0, 6, CmosSumRange::High};
inline constexpr CmosField kCmosDateMonth = {1, 0x65, 0, 4, CmosSumRange::High};
inline constexpr CmosField kCmosDateState = {1, 0x65, 4, 3, CmosSumRange::High};  // 7 = a date and time in force
inline constexpr CmosField kCmosDateDay = {1, 0x66, 0, 6, CmosSumRange::High};    // BCD
inline constexpr CmosField kCmosTimeHours = {1, 0x67, 0, 8, CmosSumRange::High};  // BCD
inline constexpr CmosField kCmosTimeMinutes = {1, 0x68, 0, 8, CmosSumRange::High};
inline constexpr CmosField kCmosTimeSeconds = {1, 0x69, 0, 8, CmosSumRange::High};
inline constexpr CmosField kCmosSecondSwitch = {1, 0x6B, 2, 1, CmosSumRange::High};
inline constexpr CmosField kCmosFirstSwitch = {1, 0x6B, 3, 1, CmosSumRange::High};
inline constexpr CmosField kCmosFlashBackupTaken = {1, 0x6B, 5, 1, CmosSumRange::High};

// --- Bank 0 ---

inline constexpr CmosField kCmosResumeMarker = {0, 0x71, 0, 8, CmosSumRange::None};  // 1 keeps the register interface

// Field access. The bit-field forms are for bank 1 fields of 1..32 bits
// (a bank 0 field reads 0 and is not written), the byte forms for
// whole-byte fields of either bank.
inline uint32_t CmosReadField(const CmosField& f) { return f.bank == 1 ? CmosReadBits(f.index, f.bit, f.width) : 0; }
inline void CmosWriteField(const CmosField& f, uint32_t value) {
  if (f.bank == 1) CmosWriteBits(f.index, f.bit, f.width, value);
}
inline uint8_t CmosReadByte(const CmosField& f, uint8_t k = 0) {
  return CmosRead(f.bank, static_cast<uint8_t>(f.index + k));
}
inline void CmosWriteByte(const CmosField& f, uint8_t value, uint8_t k = 0) {
  CmosWrite(f.bank, static_cast<uint8_t>(f.index + k), value);
}
// Stores the sum of the range that covers f; fields outside both ranges
// have none to refresh.
inline void CmosRefreshChecksum(const CmosField& f) {
  if (const CmosChecksumRange* r = ChecksumRangeOf(f.range)) CmosStoreChecksum(*r);
}
// Writes one field and then refreshes the sum of its range, for a change
// that touches no other field of that range.
inline void CmosWriteFieldAndSum(const CmosField& f, uint32_t value) {
  CmosWriteField(f, value);
  CmosRefreshChecksum(f);
}

// --- Consistency of the map ---

namespace cmos_map {

// Every row above; a row left out of this list escapes the checks.
inline constexpr const CmosField* kRows[] = {
    &kCmosOptionByte,      &kCmosOptionBit0,       &kCmosOptionBit1,     &kCmosOptionBit2,       &kCmosOptionBit3,
    &kCmosOptionBit4,      &kCmosOptionBit5,       &kCmosOptionBit6,     &kCmosOptionBit7,       &kCmosFeatureEnable,
    &kCmosOptionEB,        &kCmosOptionEC,         &kCmosOption01Bit7,   &kCmosOption03Bit5,     &kCmosBootModeBit6,
    &kCmosBootModeBit7,    &kCmosOption04Bit0,     &kCmosPlatformOption, &kCmosOption04Bits2,    &kCmosBootOrder,
    &kCmosStatusByte,      &kCmosStatusBits4,      &kCmosServiceField42, &kCmosBootSelect,       &kCmosEcOptionSource,
    &kCmosTableSwitchFlag, &kCmosNetworkMarker,    &kCmosKeepFlag,       &kCmosFeatureSelection, &kCmosFeatureMode,
    &kCmosFeatureVariant,  &kCmosFeatureAmount,    &kCmosDateYear,       &kCmosDateMonth,        &kCmosDateState,
    &kCmosDateDay,         &kCmosTimeHours,        &kCmosTimeMinutes,    &kCmosTimeSeconds,      &kCmosSecondSwitch,
    &kCmosFirstSwitch,     &kCmosFlashBackupTaken, &kCmosResumeMarker,
};

// The only fields that share bits: a byte read or written whole and the
// fields inside it.
struct Shared {
  const CmosField* whole;
  const CmosField* part;
};
inline constexpr Shared kShared[] = {
    {&kCmosOptionByte, &kCmosOptionBit0}, {&kCmosOptionByte, &kCmosOptionBit1}, {&kCmosOptionByte, &kCmosOptionBit2},
    {&kCmosOptionByte, &kCmosOptionBit3}, {&kCmosOptionByte, &kCmosOptionBit4}, {&kCmosOptionByte, &kCmosOptionBit5},
    {&kCmosOptionByte, &kCmosOptionBit6}, {&kCmosOptionByte, &kCmosOptionBit7}, {&kCmosStatusByte, &kCmosStatusBits4},
};

inline constexpr CmosSumRange kRanges[] = {CmosSumRange::Low, CmosSumRange::High};

constexpr unsigned First(const CmosField& f) { return f.index * 8u + f.bit; }
constexpr unsigned End(const CmosField& f) { return First(f) + f.width; }

constexpr bool Overlap(const CmosField& a, const CmosField& b) {
  return a.bank == b.bank && First(a) < End(b) && First(b) < End(a);
}

constexpr bool Same(const CmosField& a, const CmosField& b) {
  return a.bank == b.bank && a.index == b.index && a.bit == b.bit && a.width == b.width;
}

constexpr bool MayShare(const CmosField& a, const CmosField& b) {
  for (const Shared& s : kShared)
    if ((Same(*s.whole, a) && Same(*s.part, b)) || (Same(*s.whole, b) && Same(*s.part, a))) return true;
  return false;
}

constexpr bool InRange(const CmosField& f, const CmosChecksumRange& r) {
  return f.bank == 1 && First(f) >= r.first * 8u && End(f) <= (r.last + 1u) * 8u;
}
constexpr bool TouchesRange(const CmosField& f, const CmosChecksumRange& r) {
  return f.bank == 1 && First(f) < (r.last + 1u) * 8u && End(f) > r.first * 8u;
}
constexpr bool TouchesByte(const CmosField& f, uint8_t index) {
  return f.bank == 1 && First(f) < (index + 1u) * 8u && End(f) > index * 8u;
}

// A row is well formed when it stays inside its bank, names the range that
// covers it (and lies wholly inside it), and keeps off the sum bytes.
constexpr bool WellFormed(const CmosField& f) {
  if (f.bank > 1 || f.width == 0 || f.bit > 7 || End(f) > 128u * 8u) return false;
  if (f.bank == 0 && (f.bit != 0 || f.width % 8 != 0)) return false;
  for (CmosSumRange id : kRanges) {
    const CmosChecksumRange& r = *ChecksumRangeOf(id);
    if (f.range == id ? !InRange(f, r) : TouchesRange(f, r)) return false;
    if (TouchesByte(f, r.hiIndex) || TouchesByte(f, r.loIndex)) return false;
  }
  return true;
}

constexpr bool MapIsConsistent() {
  constexpr size_t n = sizeof(kRows) / sizeof(kRows[0]);
  for (size_t i = 0; i < n; ++i) {
    if (!WellFormed(*kRows[i])) return false;
    for (size_t j = i + 1; j < n; ++j)
      if (Overlap(*kRows[i], *kRows[j]) && !MayShare(*kRows[i], *kRows[j])) return false;
  }
  return true;
}

static_assert(MapIsConsistent(), "a CMOS field overlaps another, leaves its range or covers a sum byte");
// Two rows of one field would let the overlap check pass a duplicate.
constexpr bool RowsAreDistinct() {
  constexpr size_t n = sizeof(kRows) / sizeof(kRows[0]);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (Same(*kRows[i], *kRows[j])) return false;
  return true;
}
static_assert(RowsAreDistinct(), "a CMOS field has two rows");

}  // namespace cmos_map

}  // namespace hw
