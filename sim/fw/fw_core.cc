#include "sim/fw/fw_core.h"

#include <fmt/format.h>

#include "sim/fw/interface_placement.h"
#include "sim/machine.h"

namespace sim {

namespace {

// The operations reached through the boot-services table, by their UEFI
// names: after the exit-boot-services event the table is the operating
// system's, and a call through it from SMM runs whatever the OS put there.
struct BootServiceRow {
  FwOp op;
  const char* name;
};
constexpr BootServiceRow kBootServices[] = {
    {FwOp::BsAllocatePool, "AllocatePool"},
    {FwOp::BsFreePool, "FreePool"},
    {FwOp::BsHandleProtocol, "HandleProtocol"},
    {FwOp::BsLocateProtocol, "LocateProtocol"},
    {FwOp::BsCopyMem, "CopyMem"},
    {FwOp::BsSetMem, "SetMem"},
};

const char* BootServiceName(FwOp op) {
  for (const BootServiceRow& r : kBootServices)
    if (r.op == op) return r.name;
  return nullptr;
}

}  // namespace

FwObject FirmwareCore::ObjectAt(uint64_t address) const {
  for (int i = 0; i < kFwObjectCount; ++i)
    if (address != 0 && objects_[i] == address) return static_cast<FwObject>(i);
  return FwObject::Count;
}

EFI_STATUS FirmwareCore::Call(FwOp op, const uint64_t* args) {
  const FwOpRow& row = FwOpInfo(op);
  // Not performed: what the table leads to is no longer the firmware's.
  if (const char* name = BootServiceName(op); name != nullptr && m_.boot_services_exited()) {
    m_.NoteFirmwareFinding(fmt::format("boot services {} called after exit boot services", name));
    m_.NoteServiceCall(row.service, row.operation, "after exit boot services", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  // Not performed either: the structure or the code the call went through
  // lies where the operating system can write it.
  if (std::string callout = CallOutOf(m_, op); !callout.empty()) {
    m_.NoteServiceCall(row.service, row.operation, "outside SMRAM", EFI_UNSUPPORTED);
    m_.NoteFirmwareFinding(std::move(callout));
    return EFI_UNSUPPORTED;
  }
  for (int i = 0; i < row.argc; ++i) {
    bool needed = ((row.nonnull >> i) & 1) != 0 || (((row.nonnull_if_sized >> i) & 1) != 0 && args[row.sized_by] != 0);
    if (needed && args[i] == 0) return EFI_INVALID_PARAMETER;
  }
  FwCall call(*this, row, args);
  if (row.fail == FailRule::Early && call.Failing()) {
    call.Log("", EFI_DEVICE_ERROR);
    return EFI_DEVICE_ERROR;
  }
  return row.run(call);
}

bool FwCall::Failing() const { return row.owner != ServiceId::Count && m().mode(row.owner) == ServiceMode::Failing; }

void FwCall::Log(std::string detail, EFI_STATUS status) const {
  m().NoteServiceCall(row.service, row.operation, std::move(detail), status);
}

}  // namespace sim
