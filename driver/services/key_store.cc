#include "services/key_store.h"

#include "state/driver_state.h"
#include "hw/bytes.h"
#include "hw/flash_layout.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"
#include "hw/flash_rewrite.h"
#include "services/key_table.h"

namespace services {

namespace {

using mailbox::Read8;
using mailbox::Write8;

constexpr uint8_t kRecordSize = hw::kFlashKeyRecordSize;
static_assert(kKeyStoreStagingSize == kRecordSize, "the staging record holds one stored key record");
constexpr uint8_t kScrambled = kKeyRecordCheck;  // bytes 0..61 are stored XOR their offset
constexpr uint8_t kCheck = kKeyRecordCheck;

KeyStoreState& Store() { return gDriver.keyStore; }
bool Staged() { return (Store().state & kKeyStoreStagedBits) != 0; }
void ClearStaged() { Store().state &= static_cast<uint8_t>(~kKeyStoreStagedBits); }

uint8_t StoredByte(uint8_t i) { return cpu::MemRead8(hw::kFlashKeyRecord + i); }
// A check value of 0 or 0xFFFF marks the store empty.
bool EmptyCheck(uint16_t check) { return check == 0 || check == 0xFFFF; }
bool StoreEmpty() { return EmptyCheck(cpu::MemRead16(hw::kFlashKeyRecord + kCheck)); }

// 16-bit sum of the plain bytes 0..61 of a record in stored form.
uint16_t PlainSum(const uint8_t* r) {
  uint16_t sum = 0;
  for (uint8_t i = 0; i < kScrambled; ++i) sum = static_cast<uint16_t>(sum + (r[i] ^ i));
  return sum;
}

// The offsets first..first+7 as the bytes of one word: what a scrambled
// byte is XORed with (first + 7 stays below 64, so no byte carries).
constexpr uint64_t OffsetBytes(uint8_t first) { return 0x0706050403020100ull + first * 0x0101010101010101ull; }

// A record of plain zeros: each scrambled byte equals its offset, and the
// check value is 0. Written a word at a time.
[[gnu::noinline]] void PrepareZeros(uint8_t* r) {
  static_assert(kCheck + 2 == kRecordSize && kRecordSize % 8 == 0, "the check value ends the last word");
  constexpr uint8_t kLastWord = kRecordSize - 8;
  for (uint8_t q = 0; q < kLastWord; q += 8) hw::Store64(r + q, OffsetBytes(q));
  hw::Store64(r + kLastWord, OffsetBytes(kLastWord) & 0x0000FFFFFFFFFFFFull);
}

// Where a chunk sub-operation starts in the record and how many bytes it
// carries: 16 at 0, 16, 32, or byte 48 alone.
uint8_t ChunkBase(uint8_t op) { return static_cast<uint8_t>((op - kKeyStoreFirstChunk) * mailbox::kKeyStoreChunkSize); }
uint8_t ChunkLength(uint8_t op) { return op == kKeyStoreLastChunk ? 1 : mailbox::kKeyStoreChunkSize; }

void Load() {
  KeyStoreState& s = Store();
  ClearStaged();
  hw::CopyFromPhys(s.staging, hw::kFlashKeyRecord, kRecordSize);
  uint16_t check = static_cast<uint16_t>(s.staging[kCheck] | s.staging[kCheck + 1] << 8);
  uint8_t status = kKeyStoreEmpty;
  if (!EmptyCheck(check)) {
    status = kKeyStoreBadCheck;
    if (static_cast<uint16_t>(check + PlainSum(s.staging)) == 0) {
      s.state |= kKeyStoreStaged;
      status = kKeyStoreDone;
    }
  }
  Write8(mailbox::kKeyStoreOperation, status);
}

void ReadChunk(uint8_t op) {
  hw::FillPhys(gDriver.core.mailboxArea + mailbox::kKeyStoreOperation, 0, 1 + mailbox::kKeyStoreChunkSize);
  if (!Staged()) return;
  uint8_t b = ChunkBase(op);
  for (uint8_t k = 0; k < ChunkLength(op); ++k)
    Write8(mailbox::kKeyStoreChunk + k, static_cast<uint8_t>(Store().staging[b + k] ^ (b + k)));
}

// Caution: outside input (M[176..191]).
void WriteChunk(uint8_t op) {
  KeyStoreState& s = Store();
  if (!Staged()) {
    PrepareZeros(s.staging);
    s.state |= kKeyStoreStaged;
  }
  uint8_t b = ChunkBase(op);
  uint8_t* dest = s.staging + b;
  if (op == kKeyStoreLastChunk) {
    *dest = static_cast<uint8_t>(Read8(mailbox::kKeyStoreChunk) ^ b);
    return;
  }
  // A 16-byte chunk: copied as it stands, then scrambled a word at a time.
  static_assert(mailbox::kKeyStoreChunkSize % 8 == 0, "a chunk is whole words");
  mailbox::ReadBytes(dest, mailbox::kKeyStoreChunk, mailbox::kKeyStoreChunkSize);
  for (uint8_t q = 0; q < mailbox::kKeyStoreChunkSize; q += 8)
    hw::Store64(dest + q, hw::Load64(dest + q) ^ OffsetBytes(static_cast<uint8_t>(b + q)));
}

// Writes the record to flash. Only a rewrite that succeeded makes it the
// staging record, clears the staged bits, answers 0 and publishes or hides
// the key table (mode). A failed one answers its own status and leaves the
// staging record as it was; the key table then follows what the flash
// holds: an erase that went through before the write failed leaves the
// store empty, and an empty store hides the table.
void Rewrite(const uint8_t* record, uint8_t mode) {
  if (EfiError(hw::RewriteKeyRecord(kRecordSize, record))) {
    Write8(mailbox::kKeyStoreOperation, kKeyStoreFlashFailed);
    KeyTable(StoreEmpty() ? kKeyTableHide : kKeyTablePublish);
    return;
  }
  hw::MoveBytes(Store().staging, record, kRecordSize);
  ClearStaged();
  Write8(mailbox::kKeyStoreOperation, kKeyStoreDone);
  KeyTable(mode);
}

// Caution: outside input (the erase code in M[176..179]).
void Commit() {
  if (!StoreEmpty()) {
    Write8(mailbox::kKeyStoreOperation, kKeyStoreRefused);
    return;
  }
  alignas(8) uint8_t r[kRecordSize];
  if (Staged())
    hw::MoveBytes(r, Store().staging, kRecordSize);
  else
    PrepareZeros(r);
  for (uint8_t k = 0; k < kKeyRecordEraseCodeSize; ++k)
    r[kKeyRecordEraseCode + k] = static_cast<uint8_t>(Read8(mailbox::kKeyStoreChunk + k) ^ (kKeyRecordEraseCode + k));
  uint16_t check = static_cast<uint16_t>(0 - PlainSum(r));
  r[kCheck] = static_cast<uint8_t>(check);
  r[kCheck + 1] = static_cast<uint8_t>(check >> 8);
  Rewrite(r, kKeyTablePublish);
}

// Caution: outside input (the erase code in M[176..179]).
void Erase() {
  KeyStoreState& s = Store();
  bool empty = StoreEmpty();
  if ((s.state & kKeyStoreEraseLock) == 0 && !empty) {
    for (uint8_t k = 0; k < kKeyRecordEraseCodeSize; ++k) {
      uint8_t i = static_cast<uint8_t>(kKeyRecordEraseCode + k);
      if (Read8(mailbox::kKeyStoreChunk + k) != (StoredByte(i) ^ i)) s.state |= kKeyStoreEraseLock;
    }
  }
  uint8_t status = (s.state & kKeyStoreEraseLock) != 0 ? kKeyStoreEraseLocked
                   : empty                             ? kKeyStoreRefused
                                                       : kKeyStoreDone;
  if (status != kKeyStoreDone) {
    Write8(mailbox::kKeyStoreOperation, status);
    return;
  }
  alignas(8) uint8_t r[kRecordSize];
  hw::FillBytes(r, 0xFF, kRecordSize);
  Rewrite(r, kKeyTableHide);
}

}  // namespace

void KeyStoreRead() {
  uint8_t op = Read8(mailbox::kKeyStoreOperation);
  if (op == kKeyStoreLoad)
    Load();
  else if (op >= kKeyStoreFirstChunk && op <= kKeyStoreLastChunk)
    ReadChunk(op);
}

void KeyStoreWrite() {
  uint8_t op = Read8(mailbox::kKeyStoreOperation);
  if (op == kKeyStoreCommit)
    Commit();
  else if (op == kKeyStoreErase)
    Erase();
  else if (op >= kKeyStoreFirstChunk && op <= kKeyStoreLastChunk)
    WriteChunk(op);
}

void ClearEraseLock() { gDriver.keyStore.state &= static_cast<uint8_t>(~kKeyStoreEraseLock); }

}  // namespace services
