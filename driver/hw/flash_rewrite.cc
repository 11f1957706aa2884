#include "hw/flash_rewrite.h"

#include "state/driver_state.h"
#include "hw/bytes.h"
#include "hw/cmos_map.h"
#include "hw/flash_layout.h"
#include "platform/cpu.h"

namespace hw {

namespace {

// The buffer is handled 64 bits at a time (pool buffers are aligned).
constexpr uint64_t kWords = kFlashBlockSize / sizeof(uint64_t);

// Allocates a pool buffer and copies the block into it. The buffer is used
// only when the pool answers success and a pointer.
EFI_STATUS CopyBlock(uint64_t block, uint64_t** buffer) {
  // The pool and the flash service, in SMRAM, or no rewrite at all.
  const HandlerOperations& k = gDriver.core.ops;
  if (k.allocatePool == nullptr || k.freePool == nullptr || k.flashErase == nullptr || k.flashWrite == nullptr)
    return EFI_NOT_FOUND;
  void* p = nullptr;
  EFI_STATUS s = k.allocatePool(EfiRuntimeServicesData, kFlashBlockSize, &p);
  if (EfiError(s)) return s;
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* w = static_cast<uint64_t*>(p);
  for (uint64_t i = 0; i < kWords; ++i) w[i] = cpu::MemRead64(block + i * sizeof(uint64_t));
  *buffer = w;
  return EFI_SUCCESS;
}

// Erases the block, then writes the buffer over it, one size variable for
// both calls. Without always, a failed erase is returned and nothing is
// written; else the erase's error or the write's status.
EFI_STATUS EraseAndWrite(uint64_t block, const void* buffer, bool always) {
  const CoreState& c = gDriver.core;
  UINTN size = kFlashBlockSize;
  EFI_STATUS erased = c.ops.flashErase(c.flash, block, &size);
  if (EfiError(erased) && !always) return erased;
  EFI_STATUS written = c.ops.flashWrite(c.flash, block, &size, buffer);
  return EfiError(erased) ? erased : written;
}

bool ReadsBack(uint64_t block, const uint64_t* buffer) {
  for (uint64_t i = 0; i < kWords; ++i)
    if (cpu::MemRead64(block + i * sizeof(uint64_t)) != buffer[i]) return false;
  return true;
}

void FreeBuffer(void* buffer) { gDriver.core.ops.freePool(buffer); }

}  // namespace

EFI_STATUS RewriteKeyRecord(uint64_t length, const uint8_t* source) {
  if (length > kFlashKeyRecordSize) return EFI_INVALID_PARAMETER;
  constexpr uint64_t block = kFlashParameterBlockB;
  uint64_t* words = nullptr;
  EFI_STATUS s = CopyBlock(block, &words);
  if (EfiError(s)) return s;
  auto* buffer = reinterpret_cast<uint8_t*>(words);
  bool backup = CmosReadField(kCmosFlashBackupTaken) == 0;
  if (backup) MoveBytes(buffer + kFlashKeyBackupOffset, buffer + kFlashKeyRecordOffset, length);
  MoveBytes(buffer + kFlashKeyRecordOffset, source, length);
  s = EraseAndWrite(block, buffer, false);
  if (!EfiError(s) && !ReadsBack(block, words)) s = EFI_DEVICE_ERROR;
  if (!EfiError(s) && backup) CmosWriteFieldAndSum(kCmosFlashBackupTaken, 1);
  FreeBuffer(buffer);
  return s;
}

void ClearArmedFlag() {
  constexpr uint64_t block = kFlashParameterBlockA;
  uint64_t* buffer = nullptr;
  if (EfiError(CopyBlock(block, &buffer))) return;
  reinterpret_cast<uint8_t*>(buffer)[kFlashArmedFlagOffset] = 0;
  (void)EraseAndWrite(block, buffer, true);
  FreeBuffer(buffer);
}

}  // namespace hw
