// Framework SMM interfaces: the SMM base service, the SMM system table with
// its CPU I/O interface and pool, software-SMI dispatch, the SMM runtime
// locator, and the SMM variable and flash services.
#pragma once

#include "platform/uefi_types.h"

// --- SMM system table ------------------------------------------------------

enum EFI_SMM_IO_WIDTH : uint32_t { SMM_IO_UINT8 = 0, SMM_IO_UINT16 = 1, SMM_IO_UINT32 = 2, SMM_IO_UINT64 = 3 };

// Declared ahead because the function type takes a pointer to the interface whose members are
// themselves of that function type.
struct EFI_SMM_CPU_IO_INTERFACE;
using EFI_SMM_CPU_IO = EFI_STATUS(EFIAPI*)(EFI_SMM_CPU_IO_INTERFACE* self, EFI_SMM_IO_WIDTH width, uint64_t address,
                                           UINTN count, void* buffer);
struct EFI_SMM_IO_ACCESS {
  EFI_SMM_CPU_IO Read;
  EFI_SMM_CPU_IO Write;
};
// Memory accessors come first, so Io.Read sits at offset 16 and Io.Write at 24. Both pairs share
// one signature, so swapping them would still compile.
struct EFI_SMM_CPU_IO_INTERFACE {
  EFI_SMM_IO_ACCESS Mem;
  EFI_SMM_IO_ACCESS Io;
};

using EFI_SMM_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
using EFI_SMM_FREE_POOL = EFI_STATUS(EFIAPI*)(void* buffer);

// Callers reach members by offset, so order and size must not change. Members typed void* keep
// their slot without giving a callable signature. On x64 SmmFirmwareRevision ends at 36, 4 bytes
// of padding follow, and SmmInstallConfigurationTable starts at 40.
struct EFI_SMM_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  uint32_t SmmFirmwareRevision;
  void* SmmInstallConfigurationTable;
  // Held by value, not by pointer: it fills offsets 48 to 64 and so places SmmIo at 64 and
  // SmmAllocatePool at 96.
  EFI_GUID EfiSmmCpuIoGuid;
  EFI_SMM_CPU_IO_INTERFACE SmmIo;
  EFI_SMM_ALLOCATE_POOL SmmAllocatePool;
  EFI_SMM_FREE_POOL SmmFreePool;
  void* SmmAllocatePages;
  void* SmmFreePages;
  void* SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  void* CpuSaveState;
  void* CpuOptionalFloatingPointState;
  UINTN NumberOfTableEntries;
  void* SmmConfigurationTable;
};

// --- SMM base service --------------------------------------------------------

struct EFI_SMM_BASE_PROTOCOL;
using EFI_SMM_REGISTER_HANDLER = EFI_STATUS(EFIAPI*)(EFI_SMM_BASE_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* filePath,
                                                     void* sourceBuffer, UINTN sourceSize, EFI_HANDLE* imageHandle,
                                                     BOOLEAN legacyIa32Binary);
using EFI_SMM_INSIDE_OUT = EFI_STATUS(EFIAPI*)(EFI_SMM_BASE_PROTOCOL* self, BOOLEAN* inSmm);
using EFI_SMM_GET_SMST_LOCATION = EFI_STATUS(EFIAPI*)(EFI_SMM_BASE_PROTOCOL* self, EFI_SMM_SYSTEM_TABLE** smst);

// The void* members keep the typed ones in place: InSmm must stay at offset 32 and GetSmstLocation
// at 56. Pool calls with a typed signature are found in the system table that GetSmstLocation
// returns.
struct EFI_SMM_BASE_PROTOCOL {
  EFI_SMM_REGISTER_HANDLER Register;
  void* UnRegister;
  void* Communicate;
  void* RegisterCallback;
  EFI_SMM_INSIDE_OUT InSmm;
  void* SmmAllocatePool;
  void* SmmFreePool;
  EFI_SMM_GET_SMST_LOCATION GetSmstLocation;
};

// --- Software-SMI dispatch ---------------------------------------------------

struct EFI_SMM_SW_DISPATCH_CONTEXT {
  uint64_t SwSmiInputValue;
};
using EFI_SMM_SW_DISPATCH = void(EFIAPI*)(EFI_HANDLE dispatchHandle, EFI_SMM_SW_DISPATCH_CONTEXT* context);

struct EFI_SMM_SW_DISPATCH_PROTOCOL;
using EFI_SMM_SW_REGISTER = EFI_STATUS(EFIAPI*)(EFI_SMM_SW_DISPATCH_PROTOCOL* self, EFI_SMM_SW_DISPATCH handler,
                                                EFI_SMM_SW_DISPATCH_CONTEXT* context, EFI_HANDLE* dispatchHandle);
struct EFI_SMM_SW_DISPATCH_PROTOCOL {
  EFI_SMM_SW_REGISTER Register;
  void* UnRegister;
  // A plain number among function pointers. Code that treats the table as an array of pointers has
  // to stop before it.
  UINTN MaximumSwiValue;
};

// --- SMM runtime locator -----------------------------------------------------
// Operation 1 has the LocateProtocol contract and takes no service pointer.

using SMM_RT_LOCATE = EFI_STATUS(EFIAPI*)(const EFI_GUID* protocol, void* registration, void** iface);
struct SMM_RUNTIME_LOCATOR_PROTOCOL {
  // With no self argument, the GUID is the first argument and the result pointer the third.
  SMM_RT_LOCATE Locate;
};

// --- SMM variable service ----------------------------------------------------

using SMM_GET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* name, const EFI_GUID* vendor, uint32_t* attributes,
                                             UINTN* size, void* data);
using SMM_SET_VARIABLE = EFI_STATUS(EFIAPI*)(const CHAR16* name, const EFI_GUID* vendor, uint32_t attributes,
                                             UINTN size, const void* data);
// Neither typed function takes a self pointer. GetVariable takes the size by pointer, so it can
// hand a size back, while SetVariable takes it by value.
struct SMM_VARIABLE_PROTOCOL {
  SMM_GET_VARIABLE GetVariable;
  void* GetNextVariableName;
  SMM_SET_VARIABLE SetVariable;
};

// These are separate bits to be combined with OR; all three together give 0x7.
constexpr uint32_t kVariableNonVolatile = 0x1;
constexpr uint32_t kVariableBootService = 0x2;
constexpr uint32_t kVariableRuntime = 0x4;

// --- SMM flash service -------------------------------------------------------

struct SMM_FLASH_PROTOCOL;
using SMM_FLASH_WRITE = EFI_STATUS(EFIAPI*)(SMM_FLASH_PROTOCOL* self, uint64_t address, UINTN* size,
                                            const void* buffer);
using SMM_FLASH_ERASE = EFI_STATUS(EFIAPI*)(SMM_FLASH_PROTOCOL* self, uint64_t address, UINTN* size);
struct SMM_FLASH_PROTOCOL {
  void* Read;
  void* Reserved;
  SMM_FLASH_WRITE Write;
  SMM_FLASH_ERASE Erase;
};

// --- SMM access service (framework) -----------------------------------------
// Reports where the platform's SMRAM lies. Only GetCapabilities (the fourth
// member) is used: it fills up to *mapSize bytes of descriptors and sets
// *mapSize to the bytes the whole map needs; a map larger than the buffer
// answers EFI_BUFFER_TOO_SMALL.

struct EFI_SMRAM_DESCRIPTOR {
  uint64_t PhysicalStart;
  uint64_t CpuStart;
  uint64_t PhysicalSize;
  uint64_t RegionState;
};

struct EFI_SMM_ACCESS_PROTOCOL;
using EFI_SMM_ACCESS_CAPABILITIES = EFI_STATUS(EFIAPI*)(EFI_SMM_ACCESS_PROTOCOL* self, UINTN* mapSize,
                                                        EFI_SMRAM_DESCRIPTOR* map);
struct EFI_SMM_ACCESS_PROTOCOL {
  void* Open;
  void* Close;
  void* Lock;
  EFI_SMM_ACCESS_CAPABILITIES GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
