// The PI SMM interfaces OVMF's SMM core offers, as far as the shim uses
// them: the SMM base (version 2), the SMM system table (version 2) with its
// CPU I/O, pool, protocol database and SMI handler registration, the SMM
// variable service and the SMM access service (version 2). Layouts follow
// the UEFI x64 ABI; only the members the shim calls are typed.
#pragma once

#include "platform/smm_services.h"
#include "platform/uefi_types.h"

namespace pi {

inline constexpr EFI_GUID kSmmBase2 = {0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};
inline constexpr EFI_GUID kSmmAccess2 = {0xC2702B74, 0x800C, 0x4131, {0x87, 0x46, 0x8F, 0xB5, 0xB8, 0x9C, 0xE4, 0xAC}};
inline constexpr EFI_GUID kSmmVariable = {0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}};

// The CPU I/O service of the version-2 table has the framework one's shape.
using CpuIo2 = EFI_SMM_CPU_IO_INTERFACE;

using InstallProtocol = EFI_STATUS(EFIAPI*)(EFI_HANDLE* handle, const EFI_GUID* protocol, uint32_t interfaceType,
                                            void* iface);
using LocateProtocol = EFI_STATUS(EFIAPI*)(const EFI_GUID* protocol, void* registration, void** iface);
// A root handler (no handler type) runs at every SMI.
using SmiHandler = EFI_STATUS(EFIAPI*)(EFI_HANDLE dispatchHandle, const void* context, void* commBuffer,
                                       UINTN* commBufferSize);
using SmiHandlerRegister = EFI_STATUS(EFIAPI*)(SmiHandler handler, const EFI_GUID* handlerType,
                                               EFI_HANDLE* dispatchHandle);

constexpr uint32_t kNativeInterface = 0;
// Root-handler answers: this SMI was ours and is dealt with, or not ours.
constexpr EFI_STATUS kWarnSourceQuiesced = 2;
constexpr EFI_STATUS kWarnSourcePending = 3;

struct SmmSystemTable2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  uint32_t SmmFirmwareRevision;
  void* SmmInstallConfigurationTable;
  CpuIo2 SmmIo;
  EFI_SMM_ALLOCATE_POOL SmmAllocatePool;
  EFI_SMM_FREE_POOL SmmFreePool;
  void* SmmAllocatePages;
  void* SmmFreePages;
  void* SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;
  UINTN NumberOfTableEntries;
  void* SmmConfigurationTable;
  InstallProtocol SmmInstallProtocolInterface;
  void* SmmUninstallProtocolInterface;
  void* SmmHandleProtocol;
  void* SmmRegisterProtocolNotify;
  void* SmmLocateHandle;
  LocateProtocol SmmLocateProtocol;
  void* SmiManage;
  SmiHandlerRegister SmiHandlerRegister;
  void* SmiHandlerUnRegister;
};

static_assert(offsetof(SmmSystemTable2, SmmIo) == 48);
static_assert(offsetof(SmmSystemTable2, SmmAllocatePool) == 80);
static_assert(offsetof(SmmSystemTable2, SmmInstallProtocolInterface) == 168);
static_assert(offsetof(SmmSystemTable2, SmmLocateProtocol) == 208);
static_assert(offsetof(SmmSystemTable2, SmiHandlerRegister) == 224);

struct SmmBase2;
struct SmmBase2 {
  EFI_STATUS(EFIAPI* InSmm)(SmmBase2* self, BOOLEAN* inSmram);
  EFI_STATUS(EFIAPI* GetSmstLocation)(SmmBase2* self, SmmSystemTable2** smst);
};

// The UEFI variable services' shape, which the framework SMM variable
// service shares.
struct SmmVariable {
  SMM_GET_VARIABLE GetVariable;
  void* GetNextVariableName;
  SMM_SET_VARIABLE SetVariable;
  void* QueryVariableInfo;
};

}  // namespace pi
