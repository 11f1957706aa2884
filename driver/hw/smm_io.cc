#include "hw/smm_io.h"

#include "state/driver_state.h"

namespace hw {

void SmmIoWrite8(uint16_t port, uint8_t value) {
  const CoreState& c = gDriver.core;
  if (c.ops.ioWrite == nullptr) return;  // no SMM system table, or none in SMRAM
  uint8_t byte = value;
  c.ops.ioWrite(&c.smst->SmmIo, SMM_IO_UINT8, port, 1, &byte);
}

}  // namespace hw
