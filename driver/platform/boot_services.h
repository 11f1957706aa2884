// UEFI system table, boot services and loaded-image protocol, laid out as
// the UEFI x64 ABI has them. Only the members the driver calls are typed;
// the others keep their slots so the offsets match real firmware.
#pragma once

#include "platform/uefi_types.h"

using EFI_UNUSED_SERVICE = void*;

// Declared ahead because the system table points to it before its layout is given.
struct EFI_BOOT_SERVICES;

// Firmware fills this table and the driver reads it in place, so member order and width are fixed;
// removing an unused member would shift those after it.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // Four padding bytes follow, since the next handle needs 8-byte alignment: this member is at 32,
  // the handle at 40.
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  void* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  void* ConOut;
  EFI_HANDLE StandardErrorHandle;
  void* StdErr;
  void* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  void* ConfigurationTable;
};

using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI*)(void* buffer);
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI*)(EFI_HANDLE handle, const EFI_GUID* protocol, void** iface);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI*)(const EFI_GUID* protocol, void* registration, void** iface);
using EFI_COPY_MEM = void(EFIAPI*)(void* dest, const void* src, UINTN length);
using EFI_SET_MEM = void(EFIAPI*)(void* dest, UINTN length, uint8_t value);

// After the 24-byte header each slot is one 8-byte pointer, so slot n, counted from 0, lies at 24
// + 8 * n. Giving an untyped slot its function type keeps the layout; inserting or dropping one
// does not.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SERVICE RaiseTPL;
  EFI_UNUSED_SERVICE RestoreTPL;
  EFI_UNUSED_SERVICE AllocatePages;
  EFI_UNUSED_SERVICE FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_UNUSED_SERVICE CreateEvent;
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_UNUSED_SERVICE SignalEvent;
  EFI_UNUSED_SERVICE CloseEvent;
  EFI_UNUSED_SERVICE CheckEvent;
  EFI_UNUSED_SERVICE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNUSED_SERVICE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // A reserved slot still takes its 8 bytes.
  EFI_UNUSED_SERVICE Reserved;
  EFI_UNUSED_SERVICE RegisterProtocolNotify;
  EFI_UNUSED_SERVICE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_UNUSED_SERVICE Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  // RegisterMailbox calls this with a null registration, which asks for the first matching
  // protocol instance.
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  // The length comes before the fill value, the reverse of memset.
  EFI_SET_MEM SetMem;
  EFI_UNUSED_SERVICE CreateEventEx;
};

static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
// AllocatePool is slot 5: 24 + 5 * 8 = 64.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
// LocateProtocol is slot 37: 24 + 37 * 8 = 320. A slot lost or added anywhere before it stops the
// build here.
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 352);

// No table header here: the structure starts with a bare revision, padded to 8 bytes before the
// first handle.
struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  // Also padded to 8 bytes, so LoadOptions starts on a pointer boundary.
  uint32_t LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  uint64_t ImageSize;
  uint32_t ImageCodeType;
  uint32_t ImageDataType;
  void* Unload;
};

// Revision with its padding, ParentHandle and SystemTable take 8 bytes each, which puts
// DeviceHandle at 24.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
