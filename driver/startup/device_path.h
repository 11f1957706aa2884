// Device path size and join.
#pragma once

#include "platform/boot_services.h"

namespace core {

// Longest path walked; a path that has no end node within it is refused.
constexpr uint64_t kDevicePathMaxSize = 4096;

// Size in bytes including the end node; 0 for a null path and for a
// malformed one (a node shorter than its 4-byte header, or no end node
// within kDevicePathMaxSize bytes).
uint64_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* path);

// New boot-services pool buffer with both paths joined (one end node), or
// null when the pool is exhausted, either path is malformed or both are null.
EFI_DEVICE_PATH_PROTOCOL* AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* first,
                                           const EFI_DEVICE_PATH_PROTOCOL* second);

}  // namespace core
