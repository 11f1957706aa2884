#include "dispatch/version_text.h"

#include "setup/setup_data.h"
#include "hw/smram_check.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"

namespace mailbox {

namespace {

constexpr uint8_t kEcVersionRequest = 1;
constexpr uint32_t kEcMajorOffset = 22;
constexpr uint32_t kEcMinorOffset = 23;
constexpr uint32_t kStringsOffset = 24;  // formatted area taken as 24 bytes
constexpr uint32_t kString1Limit = 64;   // a longer string 1 gives an empty reply
constexpr unsigned kZerosCopied = 2;     // string 2's and string 3's terminators

// The reply as it is built, written to M[34..] once every byte it needed
// could be read.
struct Reply {
  uint8_t bytes[kDataSize];
  uint32_t used;
};

void Put(Reply* r, uint8_t b) {
  if (r->used < kDataSize) r->bytes[r->used++] = b;
}

// The structure's address comes from SetupData, which software outside SMM
// can rewrite: each range the request reads is checked before it is read.
// Caution: outside input (structure).
bool Readable(uint64_t structure, uint32_t offset, uint32_t count) {
  return hw::RangeUsable(structure + offset, count, hw::AddressSource::Field32);
}

// Appends the decimal digits of n; at least minDigits digits.
void PutDecimal(Reply* r, uint8_t n, unsigned minDigits) {
  char digits[3];
  unsigned count = 0;
  uint8_t v = n;
  do {  // at most three digits for a byte
    digits[count++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint8_t>(v / 10);
  } while (v != 0);
  while (count < minDigits) digits[count++] = '0';
  while (count > 0) Put(r, static_cast<uint8_t>(digits[--count]));
}

// "major.minor": the major without leading zeros, the minor as at least two
// digits; numbers of 100 and more are written with all their digits. Reads
// the two release bytes only.
// Caution: outside input (structure).
bool EcVersion(uint64_t structure, Reply* r) {
  static_assert(kEcMinorOffset == kEcMajorOffset + 1);
  if (!Readable(structure, kEcMajorOffset, 2)) return false;
  uint8_t major = cpu::MemRead8(structure + kEcMajorOffset);
  uint8_t minor = cpu::MemRead8(structure + kEcMinorOffset);
  PutDecimal(r, major, 1);
  Put(r, '.');
  PutDecimal(r, minor, 2);
  return true;
}

// String 2, its zero, and as much of string 3 and its zero as fits. Reads
// string 1 and its terminator (at most kString1Limit + 1 bytes), then the
// bytes copied, each checked as it is reached.
// Caution: outside input (structure and the strings' lengths).
bool FirmwareVersionAndDate(uint64_t structure, Reply* r) {
  uint32_t length = 0;
  for (; length <= kString1Limit; ++length) {
    if (!Readable(structure, kStringsOffset + length, 1)) return false;
    if (cpu::MemRead8(structure + kStringsOffset + length) == 0) break;
  }
  if (length > kString1Limit) return true;    // reply stays zero-filled
  uint32_t at = kStringsOffset + length + 1;  // past string 1's terminator
  unsigned zeros = 0;
  for (uint32_t i = 0; i < kDataSize && zeros < kZerosCopied; ++i) {
    if (!Readable(structure, at + i, 1)) return false;
    uint8_t b = cpu::MemRead8(structure + at + i);
    Put(r, b);
    if (b == 0) ++zeros;
  }
  return true;
}

}  // namespace

void VersionText() {
  uint64_t structure = SetupRead32(kSetupSmbiosTable);
  if (structure == 0) return;
  uint8_t request = Read8(kData);
  Reply reply = {};
  bool read = request == kEcVersionRequest ? EcVersion(structure, &reply) : FirmwareVersionAndDate(structure, &reply);
  // A structure the request would read in SMRAM, or past 4 GB, is taken as
  // no structure, so no reply carries SMRAM bytes.
  if (!read) return;
  FillMailboxData(0);
  for (uint32_t i = 0; i < reply.used && i < kDataSize; ++i) Write8(kData + i, reply.bytes[i]);
}

}  // namespace mailbox
