#include "services/key_table.h"

#include "hw/bytes.h"
#include "hw/flash_layout.h"
#include "hw/smram_check.h"
#include "platform/cpu.h"
#include "services/acpi_table.h"
#include "setup/setup_data.h"

namespace services {

namespace {

constexpr uint32_t kPublished = AcpiSignature("MSDM");
constexpr uint32_t kHidden = AcpiSignature("MDSM");
constexpr uint32_t kKeyTableLength = 85;
constexpr uint8_t kHiddenChecksum = 0x60;
constexpr uint8_t kHiddenFill = 0xFF;
static_assert(kAcpiHeaderSize + hw::kKeyDataSize == kKeyTableLength, "the body is the data item");

// The addresses and lengths, each read once and checked.
struct Tables {
  uint64_t key, rsdt, xsdt;
  uint32_t rsdtLength, xsdtLength;
  uint32_t signature;
};

// A publish needs room behind each list for its new entry; a hide adds none.
// Caution: outside input (every address and length).
bool ReadTables(Tables* t, uint8_t mode) {
  t->key = SetupRead32(kSetupKeyTable);
  if (t->key == 0 || !hw::RangeUsable(t->key, kKeyTableLength, hw::AddressSource::Field32)) return false;
  if (!AcpiRootLists(&t->rsdt, &t->xsdt)) return false;
  bool publish = mode == kKeyTablePublish;
  if (!AcpiTableLength(t->rsdt, hw::AddressSource::Field32, publish ? kRsdtEntrySize : 0, kRsdtMaxLength,
                       &t->rsdtLength) ||
      !AcpiTableLength(t->xsdt, hw::AddressSource::Field32, publish ? kXsdtEntrySize : 0, kXsdtMaxLength,
                       &t->xsdtLength))
    return false;
  t->signature = cpu::MemRead32(t->key);
  return true;
}

void Publish(const Tables& t) {
  if (t.signature == kHidden) {
    cpu::MemWrite32(t.key, kPublished);
    cpu::MemWrite32(t.rsdt + t.rsdtLength, static_cast<uint32_t>(t.key));
    AcpiSeal(t.rsdt, t.rsdtLength + kRsdtEntrySize);
    cpu::MemWrite64(t.xsdt + t.xsdtLength, t.key);
    AcpiSeal(t.xsdt, t.xsdtLength + kXsdtEntrySize);
  }
  for (uint32_t i = 0; i < hw::kKeyDataSize; ++i)
    cpu::MemWrite8(t.key + kAcpiHeaderSize + i, static_cast<uint8_t>(cpu::MemRead8(hw::kFlashKeyRecord + i) ^ i));
  AcpiSeal(t.key, kKeyTableLength);
}

// Drops the last entry whose low 32 bits are the key table's address,
// examining the entries from the last to the second (the first is never
// examined; at most 63 of them). The address is not 0, so an entry whose
// low half is 0 never matches. Each entry is read once: the last entry's
// value moves from the copy the first look took, and with beforeLast the
// low half the entry before the last holds afterwards is answered from
// what the scan saw (moved into it, or passed over), read only when the
// scan stopped at the last entry.
// Caution: outside input (the entries; the length is checked).
bool DropKeyEntry(uint64_t list, uint32_t length, uint32_t width, uint64_t key, uint32_t* beforeLast = nullptr) {
  uint32_t last = 0, before = 0;
  for (uint32_t back = width; back + kAcpiHeaderSize + width <= length; back += width) {
    uint32_t at = length - back;
    uint32_t entry = cpu::MemRead32(list + at);
    if (back == width) last = entry;
    if (back == 2 * width) before = entry;
    if (entry != key) continue;
    AcpiDropEntry(list, length, at, width, last);
    if (beforeLast != nullptr)
      *beforeLast = back == width ? cpu::MemRead32(list + length - 2 * width) : back == 2 * width ? last : before;
    return true;
  }
  return false;
}

void Hide(const Tables& t) {
  if (t.signature == kPublished) {
    cpu::MemWrite32(t.key, kHidden);
    // The RSDT loses 4 bytes, or 8 when the entry before the last is then 0.
    uint32_t beforeLast = 0;
    if (DropKeyEntry(t.rsdt, t.rsdtLength, kRsdtEntrySize, t.key, &beforeLast)) {
      uint32_t shorter = t.rsdtLength - kRsdtEntrySize;
      if (beforeLast == 0) shorter -= kRsdtEntrySize;
      AcpiSeal(t.rsdt, shorter);
    }
    // The XSDT is searched whether or not the RSDT held the table.
    if (DropKeyEntry(t.xsdt, t.xsdtLength, kXsdtEntrySize, t.key)) AcpiSeal(t.xsdt, t.xsdtLength - kXsdtEntrySize);
  }
  hw::FillPhys(t.key + kAcpiHeaderSize, kHiddenFill, hw::kKeyDataSize);
  cpu::MemWrite8(t.key + kAcpiChecksum, kHiddenChecksum);
}

}  // namespace

void KeyTable(uint8_t mode) {
  if (mode != kKeyTablePublish && mode != kKeyTableHide) return;
  Tables t;
  if (!ReadTables(&t, mode)) return;
  if (mode == kKeyTablePublish)
    Publish(t);
  else
    Hide(t);
}

}  // namespace services
