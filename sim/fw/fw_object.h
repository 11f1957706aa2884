// The objects the firmware hands the driver (tables, service interfaces,
// handles, the image's device path), named without an address. The core
// answers with these names; each engine keeps its own address for each one
// (host structures natively, emulated memory in the image engine) and
// places it with the core when it builds its firmware.
#pragma once

#include <array>
#include <cstdint>

#include "sim/firmware_memory.h"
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

// Which part of the firmware's memory holds an object (sim/firmware_memory.h):
// the SMM system table and the services the SMM side provides (the SMRAM
// locator, variable, flash, software-SMI dispatch, thunk, mailbox-call) in
// the SMM part; the system and boot-services tables, the handle database
// and the protocols of boot time (the SMM base and access services, the
// boot-time locator, setup-data and shared-area) in the boot-time part.
constexpr FwObject kSmmPartObjects[] = {
    InterfaceObject(ServiceId::Variable),
    InterfaceObject(ServiceId::Flash),
    InterfaceObject(ServiceId::SwDispatch),
    InterfaceObject(ServiceId::Thunk),
    InterfaceObject(ServiceId::MailboxCall),
    FwObject::SmramLocator,
    FwObject::Smst,
};
constexpr FirmwarePart PartOf(FwObject o) {
  for (FwObject smm : kSmmPartObjects)
    if (smm == o) return FirmwarePart::Smm;
  return FirmwarePart::Boot;
}

// Where the firmware puts a structure whose operations the driver's
// handlers call, and the code of each of those operations (in the order of
// its row), instead of its own memory; 0: its own memory. For the objects
// of kPlaceableInterfaces (sim/fw/interface_placement.h), by FwObject.
struct InterfacePlacement {
  uint64_t structure = 0;
  std::array<uint64_t, 3> operations{};
  bool operator==(const InterfacePlacement&) const = default;
};
using InterfacePlacements = std::array<InterfacePlacement, kFwObjectCount>;

}  // namespace sim
