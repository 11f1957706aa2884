// "USM": a 32-byte window on the SMBIOS entry point and structure table,
// whose addresses SetupData holds. Address 0 asks for the entry point's
// address; an address inside either area is answered with the 32 bytes
// from it, any other with 0. Address 0 is looked for in the areas too: an
// entry point at 0, or a table at 0 with a length, answers it with the
// 32 bytes at 0, over the entry point's address.
//
// The entry point address, the structure table address, the table length
// stored in the entry point and the requested address can all be written
// by the OS. The length is taken as 0 unless its two bytes lie outside
// SMRAM, and the 32 bytes are copied only when all of them lie outside
// SMRAM; otherwise the request is answered as one outside both areas. So
// no reply carries a byte of SMRAM.
#include "diag/diagnostic_word.h"
#include "hw/smram_check.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace diag {

namespace {

constexpr uint8_t kSmbiosWindowMode = 2;  // SetupData[121] value the word needs
constexpr uint64_t kEntryPointSize = 32;
constexpr uint64_t kTableLengthOffset = 0x16;  // u16 in the entry point
constexpr uint64_t kTableLengthSize = 2;
constexpr uint64_t kWindowSize = 32;  // M[34..65], eight 32-bit reads
constexpr uint32_t kWindowReads = kWindowSize / 4;

// Caution: outside input (entry).
uint64_t TableLength(uint64_t entry) {
  if (!hw::RangeUsable(entry + kTableLengthOffset, kTableLengthSize, hw::AddressSource::Field32)) return 0;
  return cpu::MemRead16(entry + kTableLengthOffset);
}

// Areas are compared in 64 bits, so an area near 4 GB does not wrap round
// to low addresses.
constexpr bool Inside(uint64_t r, uint64_t base, uint64_t size) { return r >= base && r - base < size; }

}  // namespace

bool SmbiosWindowWord(const WordRequest& req) {
  if (SetupRead8(kSetupModeByte) != kSmbiosWindowMode) return false;
  uint64_t entry = SetupRead32(kSetupSmbiosEntry);
  uint32_t r = static_cast<uint32_t>(req.param[0]) | static_cast<uint32_t>(req.param[1]) << 8 |
               static_cast<uint32_t>(req.param[2]) << 16 | static_cast<uint32_t>(req.param[3]) << 24;
  if (r == 0) WordReply32(0, static_cast<uint32_t>(entry));
  bool inArea = Inside(r, entry, kEntryPointSize);
  if (!inArea) {
    uint64_t table = SetupRead32(kSetupSmbiosTable);
    inArea = Inside(r, table, TableLength(entry));
  }
  if (inArea && hw::RangeUsable(r, kWindowSize, hw::AddressSource::Field32)) {
    // Overwrites the end marker in M[65].
    for (uint32_t i = 0; i < kWindowReads; ++i) WordReply32(4 * i, cpu::MemRead32(r + 4 * i));
    return true;
  }
  if (r != 0) WordReply32(0, 0);
  return true;
}

}  // namespace diag
