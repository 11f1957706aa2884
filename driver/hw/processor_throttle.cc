#include "hw/processor_throttle.h"

#include "state/driver_state.h"
#include "hw/pci_config.h"
#include "hw/smm_io.h"

namespace hw {

namespace {

int8_t Largest(const ThrottleState& t) {
  int8_t level = t.requestC0;
  if (t.requestC4 > level) level = t.requestC4;
  if (t.requestMailbox > level) level = t.requestMailbox;
  return level;
}

}  // namespace

void ApplyThrottle() {
  uint8_t value = kThrottleLevelTable[ThrottleLevelOf(Largest(gDriver.throttle))];
  uint16_t base = AcpiIoBase();
  SmmIoWrite8(static_cast<uint16_t>(base + kProcessorControlOffset), value);
}

void SetThrottleRequestMailbox(int8_t request) { gDriver.throttle.requestMailbox = request; }
int8_t ThrottleRequestMailbox() { return gDriver.throttle.requestMailbox; }

}  // namespace hw
