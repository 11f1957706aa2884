// The shim's entry, run by OVMF's SMM core in SMRAM while boot services are
// still there: it places the shared pages, builds the framework table,
// hooks the root SMI handler and installs every service the driver looks
// for. The SMM runtime locator goes into the SMM protocol database as well:
// the driver's file waits for it, so the driver is dispatched after the shim.
#include "platform/cpu.h"
#include "platform/guids.h"
#include "shim.h"

namespace shim {

Bindings gBindings;

namespace {

constexpr uint32_t kAllocateAddress = 2;
constexpr uint32_t kAcpiMemoryNvs = 10;
using AllocatePages = EFI_STATUS(EFIAPI*)(uint32_t type, uint32_t memoryType, UINTN pages, uint64_t* memory);

EFI_STATUS Fail(const char* what, EFI_STATUS s) {
  Say("platsmm-shim: ");
  Say(what);
  Say(" failed with ");
  SayHex(s);
  SayLine("");
  return s;
}

EFI_STATUS PlaceSharedPages() {
  auto allocate = reinterpret_cast<AllocatePages>(gBindings.bootServices->AllocatePages);
  uint64_t at = kPagesBase;
  EFI_STATUS s = allocate(kAllocateAddress, kAcpiMemoryNvs, kPageCount, &at);
  if (EfiError(s)) return s;
  for (uint64_t a = kPagesBase; a < kPagesBase + kPageCount * 4096; a += 8) cpu::MemWrite64(a, 0);
  return EFI_SUCCESS;
}

EFI_STATUS InstallBoot(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface) {
  auto install = reinterpret_cast<pi::InstallProtocol>(gBindings.bootServices->InstallProtocolInterface);
  return install(handle, &guid, pi::kNativeInterface, iface);
}

}  // namespace

}  // namespace shim

using namespace shim;

extern "C" EFI_STATUS EFIAPI ShimEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* systemTable) {
  gBindings.bootServices = systemTable->BootServices;
  EFI_BOOT_SERVICES* bs = gBindings.bootServices;
  void* p = nullptr;
  EFI_STATUS s = bs->LocateProtocol(&pi::kSmmBase2, nullptr, &p);
  if (EfiError(s) || p == nullptr) return Fail("locating the SMM base (version 2)", EFI_NOT_FOUND);
  auto* base2 = static_cast<pi::SmmBase2*>(p);
  s = base2->GetSmstLocation(base2, &gBindings.smst2);
  if (EfiError(s) || gBindings.smst2 == nullptr) return Fail("GetSmstLocation", EFI_NOT_FOUND);
  BuildFrameworkSmst();

  s = PlaceSharedPages();
  if (EfiError(s)) return Fail("placing the shared pages at their fixed address", s);

  EFI_HANDLE root = nullptr;
  s = gBindings.smst2->SmiHandlerRegister(RootSmiHandler, nullptr, &root);
  if (EfiError(s)) return Fail("registering the root SMI handler", s);

  // OVMF's SMRAM map, under the framework access service's identity: the
  // two interfaces have the same shape, and the driver asks only for it.
  void* access2 = nullptr;
  s = bs->LocateProtocol(&pi::kSmmAccess2, nullptr, &access2);
  if (EfiError(s) || access2 == nullptr) return Fail("locating the SMM access service (version 2)", EFI_NOT_FOUND);

  const struct {
    const EFI_GUID* guid;
    void* iface;
  } services[] = {
      {&guids::kSmmBase, FrameworkSmmBase()},         {&guids::kSmmSwDispatch, FrameworkSwDispatch()},
      {&guids::kSetupData, SetupDataService()},       {&guids::kSharedArea, SharedAreaService()},
      {&guids::kMailboxCall, MailboxCallService()},   {&guids::kSmmAccess, access2},
      {&guids::kSmmRuntimeLocator, RuntimeLocator()},
  };
  EFI_HANDLE handle = nullptr;
  for (const auto& service : services) {
    s = InstallBoot(&handle, *service.guid, service.iface);
    if (EfiError(s)) return Fail("installing a service", s);
  }
  EFI_HANDLE smmHandle = nullptr;
  s = gBindings.smst2->SmmInstallProtocolInterface(&smmHandle, &guids::kSmmRuntimeLocator, pi::kNativeInterface,
                                                   RuntimeLocator());
  if (EfiError(s)) return Fail("installing the locator in SMRAM", s);

  Say("platsmm-shim: ready, mailbox ");
  SayHex(kMailboxArea);
  Say(" setup data ");
  SayHex(kSetupData);
  Say(" os level ");
  SayHex(kOsLevelArea);
  Say(" call request ");
  SayHex(kCallRequest);
  SayLine("");
  return EFI_SUCCESS;
}
