#include "startup/startup.h"

#include "dispatch/sw_smi_dispatcher.h"
#include "startup/device_path.h"
#include "state/driver_state.h"
#include "hw/bytes.h"
#include "hw/ec_channel.h"
#include "hw/smram_check.h"
#include "hw/smram_record.h"
#include "mailbox/mailbox_area.h"
#include "mailbox/mailbox_registration.h"
#include "platform/guids.h"

namespace core {

namespace {

// One out-of-line body for every locate of the start-up pass: the interface
// of guid through locate into *iface (null when the locate fails). With
// needFound, a success with a null interface counts as EFI_NOT_FOUND.
[[gnu::noinline]] EFI_STATUS LocateInto(SMM_RT_LOCATE locate, const EFI_GUID& guid, void** iface, bool needFound) {
  void* p = nullptr;
  EFI_STATUS s = locate(&guid, nullptr, &p);
  if (needFound && !EfiError(s) && p == nullptr) s = EFI_NOT_FOUND;
  *iface = EfiError(s) ? nullptr : p;
  return s;
}

template <typename T>
EFI_STATUS Locate(const EFI_GUID& guid, T** iface) {
  void* p;
  EFI_STATUS s = LocateInto(gDriver.core.bootServices->LocateProtocol, guid, &p, false);
  *iface = static_cast<T*>(p);
  return s;
}

template <typename T>
EFI_STATUS LocateThrough(SMM_RT_LOCATE locate, const EFI_GUID& guid, T** iface) {
  void* p;
  EFI_STATUS s = LocateInto(locate, guid, &p, true);
  *iface = static_cast<T*>(p);
  return s;
}

// Each operation a handler calls: where start-up keeps the pointer to its
// interface, the interface's size, the operation's member in it, and where
// its copy goes (byte offsets).
struct HandlerOperation {
  uint8_t iface, size, member, copy;
};
constexpr HandlerOperation kHandlerOperations[] = {
    {offsetof(CoreState, thunk), sizeof(LEGACY_THUNK_PROTOCOL), offsetof(LEGACY_THUNK_PROTOCOL, VideoInt),
     offsetof(HandlerOperations, thunkVideoInt)},
    {offsetof(CoreState, smramLocator), sizeof(SMM_RUNTIME_LOCATOR_PROTOCOL),
     offsetof(SMM_RUNTIME_LOCATOR_PROTOCOL, Locate), offsetof(HandlerOperations, smramLocate)},
    {offsetof(CoreState, smst), sizeof(EFI_SMM_SYSTEM_TABLE), offsetof(EFI_SMM_SYSTEM_TABLE, SmmIo.Io.Write),
     offsetof(HandlerOperations, ioWrite)},
    {offsetof(CoreState, smst), sizeof(EFI_SMM_SYSTEM_TABLE), offsetof(EFI_SMM_SYSTEM_TABLE, SmmAllocatePool),
     offsetof(HandlerOperations, allocatePool)},
    {offsetof(CoreState, smst), sizeof(EFI_SMM_SYSTEM_TABLE), offsetof(EFI_SMM_SYSTEM_TABLE, SmmFreePool),
     offsetof(HandlerOperations, freePool)},
    {offsetof(CoreState, variable), sizeof(SMM_VARIABLE_PROTOCOL), offsetof(SMM_VARIABLE_PROTOCOL, GetVariable),
     offsetof(HandlerOperations, getVariable)},
    {offsetof(CoreState, variable), sizeof(SMM_VARIABLE_PROTOCOL), offsetof(SMM_VARIABLE_PROTOCOL, SetVariable),
     offsetof(HandlerOperations, setVariable)},
    {offsetof(CoreState, flash), sizeof(SMM_FLASH_PROTOCOL), offsetof(SMM_FLASH_PROTOCOL, Write),
     offsetof(HandlerOperations, flashWrite)},
    {offsetof(CoreState, flash), sizeof(SMM_FLASH_PROTOCOL), offsetof(SMM_FLASH_PROTOCOL, Erase),
     offsetof(HandlerOperations, flashErase)},
};
static_assert(sizeof(CoreState) <= 0xFF && sizeof(EFI_SMM_SYSTEM_TABLE) <= 0xFF, "the offsets fit their bytes");

// Keeps a copy of each operation the handlers call where its interface lies
// in SMRAM and the operation too: the operation is read once, from the
// interface already known to lie there, checked and copied, and the
// handlers call only the copies. Runs once SMRAM is recorded.
void KeepHandlerOperations() {
  CoreState& c = gDriver.core;
  for (const HandlerOperation& o : kHandlerOperations) {
    const uint8_t* iface;
    hw::MoveBytes(&iface, reinterpret_cast<const uint8_t*>(&c) + o.iface, sizeof iface);
    if (!hw::ObjectInSmram(iface, o.size)) continue;
    const void* op;
    hw::MoveBytes(&op, iface + o.member, sizeof op);
    if (hw::ObjectInSmram(op, 1)) hw::MoveBytes(reinterpret_cast<uint8_t*>(&c.ops) + o.copy, &op, sizeof op);
  }
}

EFI_STATUS RegisterDispatcher() {
  EFI_SMM_SW_DISPATCH_CONTEXT context = {kSwSmiValue};
  EFI_HANDLE handle = nullptr;
  return gDriver.core.swDispatch->Register(gDriver.core.swDispatch, SwSmiDispatcher, &context, &handle);
}

}  // namespace

EFI_STATUS BindSmmBase(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, BOOLEAN* inSmm) {
  CoreState& c = gDriver.core;
  c.systemTable = systemTable;
  c.bootServices = systemTable->BootServices;
  EFI_STATUS s = Locate(guids::kSmmBase, &c.smmBase);
  if (EfiError(s)) return s;
  if (c.smmBase == nullptr) return EFI_NOT_FOUND;
  c.smmBase->InSmm(c.smmBase, inSmm);
  if (*inSmm != 0 || imageHandle == nullptr) return EFI_SUCCESS;

  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  s = c.bootServices->HandleProtocol(imageHandle, &guids::kLoadedImage, reinterpret_cast<void**>(&image));
  if (EfiError(s)) return s;
  if (image == nullptr) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL* devicePath = nullptr;
  s = c.bootServices->HandleProtocol(image->DeviceHandle, &guids::kDevicePath, reinterpret_cast<void**>(&devicePath));
  if (EfiError(s)) return s;
  EFI_DEVICE_PATH_PROTOCOL* joined = AppendDevicePath(devicePath, image->FilePath);
  EFI_HANDLE smmImage = nullptr;
  s = c.smmBase->Register(c.smmBase, joined, nullptr, 0, &smmImage, 0);
  return EfiError(s) ? s : EFI_SUCCESS;
}

void EcStartupSync(uint8_t on) {
  uint8_t old = hw::EcRamRead(hw::kEcRamSwitchState);
  uint8_t now =
      (on == 1) ? static_cast<uint8_t>(old | hw::kEcSwitchStartup) : static_cast<uint8_t>(old & ~hw::kEcSwitchStartup);
  if (now != old) {
    hw::EcRamWrite(hw::kEcRamSwitchState, now);
    hw::EcWrite(hw::kEcRegSwitchMirror, now);
  }
  uint8_t features = hw::EcCommandRead(hw::kEcCmdReadFeatures);
  hw::EcCommandWrite(hw::kEcCmdWriteFeatures, features & hw::kEcFeatureStartupClear);
}

}  // namespace core

using namespace core;

extern "C" EFI_STATUS EFIAPI PlatSmmEntry(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  CoreState& c = gDriver.core;
  // Without the SMM base service there is no answer to "in SMM?": the entry
  // then takes the outside path, which binds nothing inside SMRAM.
  BOOLEAN inSmm = 0;
  (void)BindSmmBase(imageHandle, systemTable, &inSmm);

  SMM_RUNTIME_LOCATOR_PROTOCOL* bootLocator = nullptr;
  EFI_STATUS locatorStatus = Locate(guids::kSmmRuntimeLocator, &bootLocator);
  if (EfiError(locatorStatus)) return locatorStatus;
  if (bootLocator == nullptr) return EFI_NOT_FOUND;

  if (inSmm == 0) {
    EcStartupSync(1);
    return locatorStatus;
  }

  EFI_STATUS s = c.smmBase->GetSmstLocation(c.smmBase, &c.smst);
  if (EfiError(s)) return s;
  if (c.smst == nullptr) return EFI_NOT_FOUND;
  s = LocateThrough(bootLocator->Locate, guids::kSmmRuntimeLocator, &c.smramLocator);
  if (EfiError(s)) return s;
  // The SMRAM locator's Locate is read once for start-up's two locates; the
  // handlers get it only from the copy kept once SMRAM is known.
  SMM_RT_LOCATE smramLocate = c.smramLocator->Locate;
  s = LocateThrough(smramLocate, guids::kSmmVariable, &c.variable);
  if (EfiError(s)) return s;
  s = LocateThrough(smramLocate, guids::kSmmFlash, &c.flash);
  if (EfiError(s)) return s;

  // The four services below are taken to be present and their statuses are
  // not examined. Without the dispatch, setup-data or shared-area service the
  // handlers would have no shared blocks to work on, so the entry then ends
  // like any other in-SMM binding failure: nothing registered, no EC step.
  // A missing thunk only disables the brightness relay, as does one that
  // does not lie in SMRAM (checked once SMRAM is known).
  (void)Locate(guids::kSmmSwDispatch, &c.swDispatch);
  (void)Locate(guids::kLegacyThunk, &c.thunk);
  (void)Locate(guids::kSetupData, &c.setupDataService);
  (void)Locate(guids::kSharedArea, &c.sharedAreaService);
  if (c.swDispatch == nullptr || c.setupDataService == nullptr || c.sharedAreaService == nullptr) return EFI_NOT_FOUND;

  // Where SMRAM lies, for the check of every address from outside SMM. The
  // access service is optional: without it the SMRR pair alone tells.
  EFI_SMM_ACCESS_PROTOCOL* access = nullptr;
  (void)Locate(guids::kSmmAccess, &access);
  hw::RecordSmram(access);
  KeepHandlerOperations();

  // The mailbox-call service is located now, while boot services are the
  // firmware's: sub-function 0xE3 runs once the operating system owns them.
  // Not installed yet, it is looked for again by 0xE3, through SMRAM. Kept
  // only when it lies in SMRAM.
  (void)mailbox::FindMailboxService(c.bootServices->LocateProtocol);

  c.setupData = c.setupDataService->SetupData;
  c.osLevelArea = c.sharedAreaService->OsLevelArea;
  c.mailboxArea = c.sharedAreaService->MailboxArea;

  if (mailbox::Read8(mailbox::kStartupDefault) == 0) {
    mailbox::Write8(mailbox::kStartupDefault, kMailboxDefaultValue);
    mailbox::Write8(mailbox::kStartupDefaultPartner, kMailboxDefaultPartnerValue);
  }

  s = RegisterDispatcher();
  EcStartupSync(1);
  return s;
}
