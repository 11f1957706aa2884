#include "sim/fw/fw_core.h"

#include "sim/machine.h"

namespace sim {

FwObject FirmwareCore::ObjectAt(uint64_t address) const {
  for (int i = 0; i < kFwObjectCount; ++i)
    if (address != 0 && objects_[i] == address) return static_cast<FwObject>(i);
  return FwObject::Count;
}

EFI_STATUS FirmwareCore::Call(FwOp op, const uint64_t* args) {
  const FwOpRow& row = FwOpInfo(op);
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
