// The dump words: an EC register, 31 bytes of the EC RAM window, of a
// flash parameter block page or of a CMOS bank. Each reads fixed windows
// at an offset of at most a byte (and a page of at most five bits), so
// the OS can aim them nowhere else. The flash dump shows no secret: the
// stored password and the erase codes of the key record and of its backup
// answer 0.
#include "diag/diagnostic_word.h"
#include "hw/cmos_store.h"
#include "hw/ec_channel.h"
#include "hw/flash_layout.h"
#include "mailbox/mailbox_area.h"
#include "platform/cpu.h"

namespace diag {

namespace {

constexpr uint32_t kDumpBytes = 31;  // M[34..64]; M[65] keeps its end marker
static_assert(kDumpBytes == mailbox::kDataSize - 1);
constexpr uint32_t kPageSize = 256;
constexpr uint8_t kPageMask = 0x1F;  // 32 pages over the two parameter blocks
static_assert((kPageMask + 1) * kPageSize == 2 * hw::kFlashBlockSize);
constexpr uint8_t kCmosIndexWrap = 0x7F;

// Flash bytes the dump answers with 0, unread: shown, the password field
// would open the password gate, and the erase code (scrambled with a fixed
// XOR only) the key store's erase. The backup's erase code too: the backup
// keeps the record the first rewrite replaced, and a store erased and
// committed again under the same code holds the live code there.
struct FlashSecret {
  uint32_t first, size;
};
constexpr FlashSecret kFlashSecrets[] = {
    {hw::kFlashPassword, hw::kFlashPasswordSize},
    {hw::kFlashKeyRecord + hw::kKeyEraseCodeOffset, hw::kKeyEraseCodeSize},
    {hw::kFlashKeyBackup + hw::kKeyEraseCodeOffset, hw::kKeyEraseCodeSize},
};

uint8_t ShownFlashByte(uint64_t address) {
  for (const FlashSecret& s : kFlashSecrets)
    if (address - s.first < s.size) return 0;
  return cpu::MemRead8(address);
}

void DumpCmos(uint8_t bank, uint8_t first) {
  for (uint32_t k = 0; k < kDumpBytes; ++k)
    WordReply(k, hw::CmosRead(bank, static_cast<uint8_t>((first + k) & kCmosIndexWrap)));
}

}  // namespace

bool EcRegisterWord(const WordRequest& r) {
  WordReply(0, hw::EcRead(r.param[0]));
  for (uint32_t k = 1; k < kDumpBytes; ++k) WordReply(k, 0);
  return true;
}

// Runs on past the end of the 256-byte window rather than wrapping.
bool EcRamWord(const WordRequest& r) {
  for (uint32_t k = 0; k < kDumpBytes; ++k) WordReply(k, cpu::MemRead8(hw::kEcRamBase + r.param[0] + k));
  return true;
}

// From the last page the reads run on up to 30 bytes past block B.
bool FlashBlockWord(const WordRequest& r) {
  uint64_t start = hw::kFlashParameterBlockA + static_cast<uint64_t>(r.param[1] & kPageMask) * kPageSize + r.param[0];
  for (uint32_t k = 0; k < kDumpBytes; ++k) WordReply(k, ShownFlashByte(start + k));
  return true;
}

bool CmosBank0Word(const WordRequest& r) {
  DumpCmos(0, r.param[0]);
  return true;
}

bool CmosBank1Word(const WordRequest& r) {
  DumpCmos(1, r.param[0]);
  return true;
}

}  // namespace diag
