#include "mailbox/version_text.h"

#include "setup_data.h"
#include "hw/smram_range.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"

namespace mailbox {

namespace {

constexpr uint8_t kEcVersionRequest = 1;
constexpr uint32_t kEcMajorOffset = 22;
constexpr uint32_t kEcMinorOffset = 23;
constexpr uint32_t kStringsOffset = 24;  // formatted area taken as 24 bytes
constexpr uint32_t kString1Limit = 64;    // a longer string 1 gives an empty reply
constexpr unsigned kZerosCopied = 2;      // string 2's and string 3's terminators
// Bytes from the structure's start a reply may read: the formatted area,
// string 1 with its terminator at its longest, then one reply's worth.
constexpr uint64_t kStructureReach = kStringsOffset + kString1Limit + 1 + kDataSize;

// Writes the decimal digits of n from M[*pos] on; at least minDigits digits.
void PutDecimal(uint32_t* pos, uint8_t n, unsigned minDigits) {
  char digits[3];
  unsigned count = 0;
  uint8_t v = n;
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint8_t>(v / 10);
  } while (v != 0);
  while (count < minDigits) digits[count++] = '0';
  while (count > 0) Write8((*pos)++, static_cast<uint8_t>(digits[--count]));
}

// "major.minor": the major without leading zeros, the minor as at least two
// digits; numbers of 100 and more are written with all their digits.
void EcVersion(uint64_t structure) {
  uint8_t major = cpu::MemRead8(structure + kEcMajorOffset);
  uint8_t minor = cpu::MemRead8(structure + kEcMinorOffset);
  uint32_t pos = kData;
  PutDecimal(&pos, major, 1);
  Write8(pos++, '.');
  PutDecimal(&pos, minor, 2);
}

// String 2, its zero, and as much of string 3 and its zero as fits.
void FirmwareVersionAndDate(uint64_t structure) {
  uint64_t p = structure + kStringsOffset;
  uint32_t length = 0;
  while (cpu::MemRead8(p) != 0) {
    if (length == kString1Limit) return;  // reply stays zero-filled
    ++length;
    ++p;
  }
  ++p;  // past string 1's terminator
  unsigned zeros = 0;
  for (uint32_t i = 0; i < kDataSize && zeros < kZerosCopied; ++i) {
    uint8_t b = cpu::MemRead8(p + i);
    Write8(kData + i, b);
    if (b == 0) ++zeros;
  }
}

}  // namespace

void VersionText() {
  uint64_t structure = SetupRead32(kSetupSmbiosTable);
  // SetupData can be rewritten from outside SMM: a structure that reaches
  // into SMRAM is taken as no structure, so no reply carries SMRAM bytes.
  if (structure == 0 || !hw::OutsideSmram(structure, kStructureReach)) return;
  uint8_t request = Read8(kData);
  FillMailboxData(0);
  if (request == kEcVersionRequest) {
    EcVersion(structure);
  } else {
    FirmwareVersionAndDate(structure);
  }
}

}  // namespace mailbox
