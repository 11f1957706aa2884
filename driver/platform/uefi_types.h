// UEFI base types, status codes and the calling convention shared by every
// firmware interface the driver talks to. Layouts follow the UEFI x64 ABI.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define EFIAPI __attribute__((ms_abi))

using EFI_STATUS = uint64_t;
using EFI_HANDLE = void*;
using BOOLEAN = uint8_t;
using CHAR16 = uint16_t;
using UINTN = uint64_t;

constexpr EFI_STATUS kEfiErrorBit = 0x8000000000000000ULL;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = kEfiErrorBit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = kEfiErrorBit | 3;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = kEfiErrorBit | 5;
constexpr EFI_STATUS EFI_DEVICE_ERROR = kEfiErrorBit | 7;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = kEfiErrorBit | 10;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = kEfiErrorBit | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = kEfiErrorBit | 14;

// A status is an error when its top bit is set (negative as a signed value).
constexpr bool EfiError(EFI_STATUS s) { return (s & kEfiErrorBit) != 0; }

struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

inline bool GuidEqual(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

struct EFI_TABLE_HEADER {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};

// Memory pool types used by the driver.
enum EFI_MEMORY_TYPE : uint32_t {
  EfiBootServicesData = 4,
  EfiRuntimeServicesData = 6,
};

// Device path node header; a path is a sequence of nodes ended by an
// end-of-entire-path node (type 0x7F, subtype 0xFF).
struct EFI_DEVICE_PATH_PROTOCOL {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];
};

constexpr uint8_t kDevicePathEndType = 0x7F;
constexpr uint8_t kDevicePathEndEntireSubType = 0xFF;
constexpr uint16_t kDevicePathHeaderSize = 4;
