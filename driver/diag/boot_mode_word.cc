// "BMD": the firmware boot mode in CMOS bank 1 index 0x03 bits 6 and 7.
// "EFI" sets both bits unconditionally; "FEFI" and "FCSM" set bit 6 to 1
// or 0 and clear bit 7, only while neither SetupData nor the flash lock
// byte forbids it. Every form but the plain "EFI" then reports the mode.
#include "diag/diagnostic_word.h"
#include "hw/cmos_map.h"
#include "hw/flash_layout.h"
#include "platform/cpu.h"
#include "setup/setup_data.h"

namespace diag {

namespace {

static_assert(hw::kCmosBootModeBit6.range == hw::kCmosBootModeBit7.range);

bool FlashLocked() {
  uint8_t lock = cpu::MemRead8(hw::kFlashBootModeLock);
  return lock >= hw::kBootModeLockFirst && lock <= hw::kBootModeLockLast;
}

void SetBootMode(uint32_t bit6, uint32_t bit7) {
  hw::CmosWriteField(hw::kCmosBootModeBit6, bit6);
  hw::CmosWriteField(hw::kCmosBootModeBit7, bit7);
  hw::CmosRefreshChecksum(hw::kCmosBootModeBit6);
}

}  // namespace

bool BootModeWord(const WordRequest& r) {
  if (ParamsSpell(r, "EFI", 3)) {
    SetBootMode(1, 1);
    return true;  // no reply: M[34..37] keep the request
  }
  // Read once: the lock decides and is reported.
  uint8_t lock = SetupRead8(kSetupBootModeLock);
  bool forced = ParamsSpell(r, "FEFI", 4);
  bool legacy = ParamsSpell(r, "FCSM", 4);
  if ((forced || legacy) && lock == 0 && !FlashLocked()) SetBootMode(forced ? 1 : 0, 0);
  WordReply(0, static_cast<uint8_t>(SetupRead8(kSetupModeByte) - 1));
  WordReply(1, lock);
  WordReply(2, static_cast<uint8_t>(hw::CmosReadField(hw::kCmosBootModeBit6)));
  WordReply(3, static_cast<uint8_t>(hw::CmosReadField(hw::kCmosBootModeBit7)));
  return true;
}

}  // namespace diag
