#include "startup/device_path.h"

#include "state/driver_state.h"

namespace core {

uint64_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return 0;
  auto* start = reinterpret_cast<const uint8_t*>(path);
  uint64_t offset = 0;
  // Each node moves on by at least its 4-byte header, so no more than
  // kDevicePathMaxSize / 4 nodes are looked at.
  while (offset + kDevicePathHeaderSize <= kDevicePathMaxSize) {
    const uint8_t* node = start + offset;
    if ((node[0] & 0x7F) == kDevicePathEndType && node[1] == kDevicePathEndEntireSubType)
      return offset + kDevicePathHeaderSize;
    uint16_t length = static_cast<uint16_t>(node[2] | (node[3] << 8));
    if (length < kDevicePathHeaderSize) return 0;
    offset += length;
  }
  return 0;
}

EFI_DEVICE_PATH_PROTOCOL* AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* first,
                                           const EFI_DEVICE_PATH_PROTOCOL* second) {
  uint64_t s1 = DevicePathSize(first);
  uint64_t s2 = DevicePathSize(second);
  if ((first != nullptr && s1 == 0) || (second != nullptr && s2 == 0)) return nullptr;  // malformed
  uint64_t total = s1 + s2;
  if (s1 != 0 && s2 != 0) total -= kDevicePathHeaderSize;
  if (total == 0) return nullptr;
  void* buffer = nullptr;
  EFI_BOOT_SERVICES* bs = gDriver.core.bootServices;
  if (EfiError(bs->AllocatePool(EfiBootServicesData, total, &buffer)) || buffer == nullptr) return nullptr;
  // Copied with the firmware's CopyMem; a path of no bytes (null) is not
  // handed to it.
  auto* out = static_cast<uint8_t*>(buffer);
  if (s1 != 0) bs->CopyMem(out, first, s1);
  if (s2 != 0) bs->CopyMem(s1 != 0 ? out + s1 - kDevicePathHeaderSize : out, second, s2);
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(buffer);
}

}  // namespace core
