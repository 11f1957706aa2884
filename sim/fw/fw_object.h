// The objects the firmware hands the driver (tables, service interfaces,
// handles, the image's device path), named without an address. The core
// answers with these names; each engine keeps its own address for each one
// (host structures natively, emulated memory in the image engine) and
// places it with the core when it builds its firmware.
#pragma once

#include <cstdint>

#include "sim/fw/services.h"

namespace sim {

// The first kServiceCount values are the interface of each ServiceId, in
// its order, so that a new service has an interface name at once.
enum class FwObject : uint8_t {
  SmramLocator = kServiceCount,  // the SMRAM instance of the runtime locator
  SystemTable,
  BootServices,
  Smst,
  LoadedImage,
  ImageHandle,
  SmmImageHandle,
  DeviceHandle,
  DevicePath,  // the image's device's path (present when the machine gives one)
  Count
};
constexpr int kFwObjectCount = static_cast<int>(FwObject::Count);

constexpr FwObject InterfaceObject(ServiceId id) { return static_cast<FwObject>(id); }

}  // namespace sim
