#include "hw/smm_io.h"

#include "state/driver_state.h"

namespace hw {

void SmmIoWrite8(uint16_t port, uint8_t value) {
  EFI_SMM_SYSTEM_TABLE* smst = gDriver.core.smst;
  if (smst == nullptr || smst->SmmIo.Io.Write == nullptr) return;
  uint8_t byte = value;
  smst->SmmIo.Io.Write(&smst->SmmIo, SMM_IO_UINT8, port, 1, &byte);
}

}  // namespace hw
