#include "services/config_block.h"

#include <stddef.h>

#include "hw/cmos_map.h"
#include "hw/flash_layout.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace services {

namespace {

using mailbox::Read8;
using mailbox::Write8;

constexpr uint8_t kOperationRead = 0;
constexpr uint8_t kOperationWrite = 1;
constexpr uint8_t kOperationStatus = 2;
constexpr uint8_t kOperationDone = 0xFF;

// How a field's byte maps to CMOS.
enum class FieldKind : uint8_t {
  Bit,        // the bit itself
  Inverse,    // 1 when the bit is 0
  Pair,       // bit 0 from field, bits 1..3 from second
  BootOrder,  // the count of positions; the order is in M[842..845]
  Hidable,    // a bit, reported as 0xFF when M[852] is nonzero
  ReadOnly,   // a bit that is reported, never written
};

struct ConfigField {
  uint32_t offset;
  FieldKind kind;
  hw::CmosField field;
  hw::CmosField second;  // Pair only
};

// The fields in the order a write takes them; M[839] and M[851] are not
// the block's.
constexpr ConfigField kFields[] = {
    {mailbox::kConfigOption00Bit6, FieldKind::Bit, hw::kCmosOptionBit6, {}},
    {mailbox::kConfigOption00Bit5, FieldKind::Bit, hw::kCmosOptionBit5, {}},
    {mailbox::kConfigOption00Bit2, FieldKind::Bit, hw::kCmosOptionBit2, {}},
    {mailbox::kConfigBootCount, FieldKind::BootOrder, hw::kCmosBootOrder, {}},
    {mailbox::kConfigOption03Bit5, FieldKind::Hidable, hw::kCmosOption03Bit5, {}},
    {mailbox::kConfigOption03Bit6, FieldKind::Bit, hw::kCmosBootModeBit6, {}},
    {mailbox::kConfigOptionPair, FieldKind::Pair, hw::kCmosOptionBit0, hw::kCmosOption04Bits2},
    {mailbox::kConfigOption01Bit2Inverse, FieldKind::Inverse, hw::kCmosOptionEB, {}},
    {mailbox::kConfigOption00Bit3, FieldKind::Bit, hw::kCmosOptionBit3, {}},
    {mailbox::kConfigOption00Bit4, FieldKind::Bit, hw::kCmosOptionBit4, {}},
    {mailbox::kConfigOption04Bit0, FieldKind::Bit, hw::kCmosOption04Bit0, {}},
    {mailbox::kConfigOption03Bit7, FieldKind::ReadOnly, hw::kCmosBootModeBit7, {}},
};

// Every field lies in the 0x00..0x0B range, whose checksum a write refreshes.
constexpr bool FieldsInLowRange() {
  for (const ConfigField& f : kFields) {
    if (f.field.range != hw::CmosSumRange::Low) return false;
    if (f.kind == FieldKind::Pair && f.second.range != hw::CmosSumRange::Low) return false;
  }
  return true;
}
static_assert(FieldsInLowRange(), "a configuration-block field lies outside the checksummed range it refreshes");

// The block's own boot-order device codes: a 4-bit code a position, first
// position in the lowest nibble. A CMOS value of 0x04 is written but never
// read back.
struct BootCode {
  uint8_t nibble;
  uint8_t cmos;
  bool read;
};
constexpr BootCode kBootCodes[] = {
    {1, 0x02, true}, {2, 0x03, true}, {3, 0x80, true}, {5, 0x04, false}, {9, 0x05, true},
};

constexpr uint8_t kReadPositions = 4;            // a read reports four positions
constexpr uint32_t kBootOrderFill = 0xFFFF0000;  // the high half a read leaves
constexpr uint32_t kSignature = 0xFFFF3291;
constexpr uint8_t kHidden = 0xFF;
constexpr unsigned kNibbleBits = 4;
constexpr uint8_t kMarkShift = 4;
constexpr uint8_t kValueMask = 0x0F;
constexpr uint8_t kPairLowMask = 1;
constexpr uint8_t kPairHighMask = 7;

// The status query's answers.
constexpr uint8_t kStatusUnlocked = 0x00;
constexpr uint8_t kStatusNoLock = 0x8C;
constexpr uint8_t kStatusLocked = 0x84;
constexpr uint32_t kLockedStatusValue = 1;  // bank 1 index 0x40 bits 4..5

// Nibble of a CMOS value a read reports; false for a value it skips.
bool ReadNibble(uint8_t cmos, uint8_t* nibble) {
  for (const BootCode& c : kBootCodes) {
    if (c.read && c.cmos == cmos) {
      *nibble = c.nibble;
      return true;
    }
  }
  return false;
}

// CMOS value a write stores for a nibble; false for a nibble the block
// does not know.
bool WriteValue(uint8_t nibble, uint8_t* cmos) {
  for (const BootCode& c : kBootCodes) {
    if (c.nibble == nibble) {
      *cmos = c.cmos;
      return true;
    }
  }
  return false;
}

uint32_t ReadBootOrder() {
  uint32_t packed = 0;
  unsigned n = 0;
  for (uint8_t i = 0; i < kReadPositions; ++i) {
    uint8_t nibble;
    if (!ReadNibble(hw::CmosReadByte(hw::kCmosBootOrder, i), &nibble)) continue;
    packed |= static_cast<uint32_t>(nibble) << (kNibbleBits * n);
    ++n;
  }
  return kBootOrderFill | packed;
}

void Read() {
  uint8_t hide = Read8(mailbox::kConfigHideOption);
  for (const ConfigField& f : kFields) {
    uint32_t bit = f.kind == FieldKind::BootOrder ? 0 : hw::CmosReadField(f.field);
    uint8_t out = static_cast<uint8_t>(bit);
    switch (f.kind) {
      case FieldKind::Inverse: out = static_cast<uint8_t>(1 - bit); break;
      case FieldKind::Pair: out = static_cast<uint8_t>(bit + 2 * hw::CmosReadField(f.second)); break;
      case FieldKind::BootOrder: out = kReadPositions; break;
      case FieldKind::Hidable: out = hide != 0 ? kHidden : out; break;
      case FieldKind::Bit:
      case FieldKind::ReadOnly: break;
    }
    Write8(f.offset, out);
  }
  mailbox::Write32(mailbox::kConfigSignature, kSignature);
  mailbox::Write32(mailbox::kConfigBootOrder, ReadBootOrder());
  Write8(mailbox::kConfigOperation, kOperationDone);
}

// Stores count positions from the packed order, or nothing when the count
// runs past the seven CMOS positions or a nibble is not a device code: the
// stored order is then the one the caller had before, never one it did
// not ask for, and no byte past the boot order is touched.
// Caution: outside input (count, order).
void WriteBootOrder(uint8_t count, uint32_t order) {
  if (count > hw::kCmosBootOrderPositions) return;
  // Both loops run count times, at most the seven positions.
  uint8_t values[hw::kCmosBootOrderPositions];
  for (uint8_t i = 0; i < count; ++i) {
    uint8_t nibble = static_cast<uint8_t>((order >> (kNibbleBits * i)) & kValueMask);
    if (!WriteValue(nibble, &values[i])) return;
  }
  for (uint8_t i = 0; i < count; ++i) hw::CmosWriteByte(hw::kCmosBootOrder, values[i], i);
}

void Write() {
  uint32_t order = mailbox::Read32(mailbox::kConfigBootOrder);
  bool marked = false;
  for (const ConfigField& f : kFields) {
    if (f.kind == FieldKind::ReadOnly) continue;
    uint8_t byte = Read8(f.offset);
    if ((byte >> kMarkShift) == 0) continue;
    marked = true;
    uint8_t v = byte & kValueMask;
    Write8(f.offset, v);
    switch (f.kind) {
      case FieldKind::Bit:
      case FieldKind::Hidable: hw::CmosWriteField(f.field, v); break;
      case FieldKind::Inverse: hw::CmosWriteField(f.field, 1u - (v & 1u)); break;
      case FieldKind::Pair:
        hw::CmosWriteField(f.field, v & kPairLowMask);
        hw::CmosWriteField(f.second, (v >> 1) & kPairHighMask);
        break;
      case FieldKind::BootOrder: WriteBootOrder(v, order); break;
      case FieldKind::ReadOnly: break;
    }
  }
  if (marked) hw::CmosStoreChecksum(hw::kCmosOptionsLow);
  Write8(mailbox::kConfigOperation, kOperationDone);
}

void StatusQuery() {
  Write8(mailbox::kConfigStatus, kStatusUnlocked);
  uint8_t lock = cpu::MemRead8(hw::kFlashBootModeLock);
  if (lock == 0) {
    Write8(mailbox::kConfigStatus, kStatusNoLock);
  } else if (lock >= hw::kBootModeLockFirst && lock <= hw::kBootModeLockLast) {
    if (SetupRead8(kSetupOptionInverted) != 0 && hw::CmosReadField(hw::kCmosStatusBits4) == kLockedStatusValue)
      Write8(mailbox::kConfigStatus, kStatusLocked);
  }
}

}  // namespace

void ConfigBlock() {
  switch (Read8(mailbox::kConfigOperation)) {
    case kOperationRead: Read(); break;
    case kOperationWrite: Write(); break;
    case kOperationStatus: StatusQuery(); break;
    default: break;
  }
}

}  // namespace services
