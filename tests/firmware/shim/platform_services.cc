// The notebook's platform services as the driver binds to them: the SMM
// runtime locator, the SMM variable service (forwarded to OVMF's), the SMM
// flash service over a flash region of its own, the setup-data and
// shared-area services over the shared pages, and the mailbox-call service.
#include "platform/cpu.h"
#include "platform/guids.h"
#include "shim.h"

namespace shim {

namespace {

// --- SMM variable service: OVMF's, found in SMRAM when first used ----------

pi::SmmVariable* OvmfVariables() {
  static pi::SmmVariable* found = nullptr;
  if (found == nullptr) {
    void* p = nullptr;
    if (!EfiError(gBindings.smst2->SmmLocateProtocol(&pi::kSmmVariable, nullptr, &p)))
      found = static_cast<pi::SmmVariable*>(p);
  }
  return found;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes, UINTN* size,
                              void* data) {
  pi::SmmVariable* v = OvmfVariables();
  return v == nullptr ? EFI_NOT_FOUND : v->GetVariable(name, vendor, attributes, size, data);
}

EFI_STATUS EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* vendor, uint32_t attributes, UINTN size,
                              const void* data) {
  pi::SmmVariable* v = OvmfVariables();
  return v == nullptr ? EFI_NOT_FOUND : v->SetVariable(name, vendor, attributes, size, data);
}

SMM_VARIABLE_PROTOCOL gVariable = {GetVariable, nullptr, SetVariable};

// --- SMM flash service: the CFI flash device's command set -----------------

constexpr uint64_t kFlashBlock = 4096;
constexpr uint8_t kCfiProgramByte = 0x10;
constexpr uint8_t kCfiBlockErase = 0x20;
constexpr uint8_t kCfiEraseConfirm = 0xD0;
constexpr uint8_t kCfiClearStatus = 0x50;
constexpr uint8_t kCfiReadArray = 0xFF;
constexpr uint8_t kCfiReady = 0x80;
constexpr uint8_t kCfiErrors = 0x3A;  // erase, program, voltage and lock errors
constexpr uint32_t kCfiMaxPolls = 100000;

// Caution: outside input (address and length come from the driver's call).
bool InFlashRegion(uint64_t address, uint64_t size) {
  return address >= kFlashBase && size <= kFlashSize && address - kFlashBase <= kFlashSize - size;
}

// Waits for the device to finish, then returns it to reading its contents.
EFI_STATUS CfiFinish(uint64_t address) {
  uint8_t status = 0;
  uint32_t polls = 0;
  while (polls < kCfiMaxPolls && ((status = cpu::MemRead8(address)) & kCfiReady) == 0) ++polls;
  cpu::MemWrite8(address, kCfiClearStatus);
  cpu::MemWrite8(address, kCfiReadArray);
  if ((status & kCfiReady) == 0 || (status & kCfiErrors) != 0) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

// Caution: outside input.
EFI_STATUS EFIAPI FlashErase(SMM_FLASH_PROTOCOL*, uint64_t address, UINTN* size) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  UINTN length = *size;
  if (length == 0 || address % kFlashBlock != 0 || length % kFlashBlock != 0 || !InFlashRegion(address, length))
    return EFI_INVALID_PARAMETER;
  for (uint64_t block = address; block < address + length; block += kFlashBlock) {
    cpu::MemWrite8(block, kCfiBlockErase);
    cpu::MemWrite8(block, kCfiEraseConfirm);
    EFI_STATUS s = CfiFinish(block);
    if (EfiError(s)) return s;
  }
  Say("platsmm-shim: flash erase ");
  SayHex(address);
  Say(" + ");
  SayHex(length);
  SayLine("");
  return EFI_SUCCESS;
}

// Caution: outside input.
EFI_STATUS EFIAPI FlashWrite(SMM_FLASH_PROTOCOL*, uint64_t address, UINTN* size, const void* buffer) {
  if (size == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  UINTN length = *size;
  if (!InFlashRegion(address, length)) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (UINTN i = 0; i < length; ++i) {
    cpu::MemWrite8(address + i, kCfiProgramByte);
    cpu::MemWrite8(address + i, bytes[i]);
    EFI_STATUS s = CfiFinish(address + i);
    if (EfiError(s)) return s;
  }
  Say("platsmm-shim: flash write ");
  SayHex(address);
  Say(" + ");
  SayHex(length);
  SayLine("");
  return EFI_SUCCESS;
}

SMM_FLASH_PROTOCOL gFlash = {nullptr, nullptr, FlashWrite, FlashErase};

// --- setup-data and shared-area services -----------------------------------

SETUP_DATA_PROTOCOL gSetupData = {1, kSetupData};
SHARED_AREA_PROTOCOL gSharedArea = {kOsLevelArea, kMailboxArea};

// --- mailbox-call service --------------------------------------------------

MAILBOX_CALL_HANDLER gCallback = nullptr;

EFI_STATUS EFIAPI Configure(uint8_t smiPort, uint64_t reserved, uint64_t block, uint64_t blockSize, uint8_t arg5,
                            uint64_t mailbox) {
  Say("platsmm-shim: mailbox configure port ");
  SayHex(smiPort);
  Say(" reserved ");
  SayHex(reserved);
  Say(" block ");
  SayHex(block);
  Say(" size ");
  SayHex(blockSize);
  Say(" arg5 ");
  SayHex(arg5);
  Say(" mailbox ");
  SayHex(mailbox);
  SayLine("");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterCallback(MAILBOX_CALL_HANDLER handler) {
  if (handler == nullptr) return EFI_INVALID_PARAMETER;
  gCallback = handler;
  Say("platsmm-shim: mailbox callback registered at ");
  SayHex(reinterpret_cast<uint64_t>(handler));
  SayLine("");
  return EFI_SUCCESS;
}

MAILBOX_CALL_PROTOCOL gMailboxCall = {Configure, RegisterCallback};

// --- SMM runtime locator ---------------------------------------------------

struct Offered {
  const EFI_GUID* guid;
  void* iface;
};

EFI_STATUS EFIAPI Locate(const EFI_GUID* protocol, void*, void** iface);
SMM_RUNTIME_LOCATOR_PROTOCOL gLocator = {Locate};

EFI_STATUS EFIAPI Locate(const EFI_GUID* protocol, void*, void** iface) {
  if (protocol == nullptr || iface == nullptr) return EFI_INVALID_PARAMETER;
  const Offered offered[] = {
      {&guids::kSmmRuntimeLocator, &gLocator},
      {&guids::kSmmVariable, &gVariable},
      {&guids::kSmmFlash, &gFlash},
      {&guids::kMailboxCall, &gMailboxCall},
      {&guids::kSetupData, &gSetupData},
      {&guids::kSharedArea, &gSharedArea},
      {&guids::kSmmSwDispatch, FrameworkSwDispatch()},
  };
  for (const Offered& o : offered) {
    if (GuidEqual(*protocol, *o.guid)) {
      *iface = o.iface;
      return EFI_SUCCESS;
    }
  }
  *iface = nullptr;
  return EFI_NOT_FOUND;
}

}  // namespace

SMM_RUNTIME_LOCATOR_PROTOCOL* RuntimeLocator() { return &gLocator; }
SMM_FLASH_PROTOCOL* FlashService() { return &gFlash; }
MAILBOX_CALL_PROTOCOL* MailboxCallService() { return &gMailboxCall; }
SETUP_DATA_PROTOCOL* SetupDataService() { return &gSetupData; }
SHARED_AREA_PROTOCOL* SharedAreaService() { return &gSharedArea; }

// Caution: outside input (the request word is the caller's, read once).
void DeliverMailboxCall() {
  uint16_t request = cpu::MemRead16(kCallRequest);
  cpu::MemWrite16(kCallRequest, 0);
  if ((request & kCallPending) == 0) return;
  uint8_t code = static_cast<uint8_t>(request);
  Say("platsmm-shim: mailbox call ");
  SayHex(code);
  if (gCallback == nullptr) {
    SayLine(": no callback registered");
    return;
  }
  SayLine(" entered");
  uint8_t result = gCallback(code);
  Say("platsmm-shim: mailbox call ");
  SayHex(code);
  Say(" result ");
  SayHex(result);
  SayLine("");
}

}  // namespace shim
