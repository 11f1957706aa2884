/*
 * Builds the bytes of a small SMBIOS structure table and of the entry point that describes it. The
 * type 0 structure is made first and the end structure appended, and only then is the entry point
 * filled, because its sizes come from the finished table and its checksums from those sizes.
 */
#include "sim/fw/smbios.h"

#include <cstring>

namespace sim {

namespace {

// Returns the byte that brings the sum of the range to 0 modulo 256. The checksum's own place must
// still be 0 when this runs. Bytes adding up to 0xF0 give 0x10; a sum of 0 gives 0x100, which the
// cast cuts to 0.
uint8_t ChecksumByte(const std::vector<uint8_t>& v, size_t first, size_t count) {
  uint8_t sum = 0;
  for (size_t i = first; i < first + count; ++i) sum = static_cast<uint8_t>(sum + v[i]);
  return static_cast<uint8_t>(0x100 - sum);
}

// Low byte first: 0xE800 is stored as 00 E8.
void Put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
  v[off] = static_cast<uint8_t>(x);
  v[off + 1] = static_cast<uint8_t>(x >> 8);
}

void Put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[off + i] = static_cast<uint8_t>(x >> (8 * i));
}

void AppendStrings(std::vector<uint8_t>& v, const std::vector<std::string>& strings) {
  bool any = false;
  for (const std::string& s : strings) {
    if (s.empty()) continue;
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
    any = true;
  }
  // Without strings the area is still two zero bytes, this one and the next.
  if (!any) v.push_back(0);
  v.push_back(0);
}

}  // namespace

std::vector<uint8_t> SmbiosType0(const SmbiosFirmwareInfo& info) {
  std::vector<uint8_t> s(kSmbiosType0Length, 0);
  s[0] = 0;  // type: firmware information
  s[1] = kSmbiosType0Length;
  Put16(s, 2, 0x0000);                  // handle
  s[4] = info.vendor.empty() ? 0 : 1;   // vendor string
  s[5] = info.version.empty() ? 0 : 2;  // version string
  Put16(s, 6, 0xE800);                  // starting address segment
  s[8] = info.date.empty() ? 0 : 3;     // release date string
  s[9] = 0x3F;                          // ROM size: (63 + 1) x 64 KB
  s[10] = 0x80;                         // characteristics: PCI supported
  s[0x12] = 0x01;                       // ACPI supported
  s[0x13] = 0x0C;                       // UEFI, targeted content distribution
  s[0x14] = info.bios_major;
  s[0x15] = info.bios_minor;
  s[0x16] = info.ec_major;
  s[0x17] = info.ec_minor;
  AppendStrings(s, {info.vendor, info.version, info.date});
  return s;
}

SmbiosTables BuildSmbiosTables(const SmbiosFirmwareInfo& info, uint32_t table_address) {
  SmbiosTables t;
  t.table = SmbiosType0(info);
  // Taken before the end structure is added, whose 6 bytes cannot exceed a type 0 structure of at
  // least 24 + 2 bytes.
  uint16_t largest = static_cast<uint16_t>(t.table.size());
  // End of table: type 127, four bytes, no strings.
  const uint8_t end[] = {127, 4, 0x01, 0x00, 0, 0};
  t.table.insert(t.table.end(), end, end + sizeof end);

  std::vector<uint8_t>& e = t.entry_point;
  e.assign(31, 0);
  std::memcpy(e.data(), "_SM_", 4);
  e[5] = 31;  // entry point length
  e[6] = 2;   // version 2.7
  e[7] = 7;
  Put16(e, 8, largest);
  std::memcpy(e.data() + 16, "_DMI_", 5);
  // The table length counts the end structure too. With three one-letter strings, type 0 takes 24
  // + 6 + 1 = 31 bytes and the table 37.
  Put16(e, 22, static_cast<uint16_t>(t.table.size()));
  Put32(e, 24, table_address);
  Put16(e, 28, 2);  // structures
  e[30] = 0x27;     // BCD revision
  // This checksum covers bytes 16 to 30. It has to be set before the next one, which sums all 31
  // bytes and so includes byte 21.
  e[21] = ChecksumByte(e, 16, 15);
  e[4] = ChecksumByte(e, 0, 31);
  return t;
}

}  // namespace sim
