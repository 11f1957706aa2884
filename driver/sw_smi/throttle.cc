#include "sw_smi/throttle.h"

#include "sw_smi/os_level_area.h"
#include "state/driver_state.h"
#include "hw/pci_config.h"
#include "hw/smm_io.h"
#include "platform/cpu.h"

namespace core {

namespace {

int8_t Largest(const ThrottleState& t) {
  int8_t level = t.requestC0;
  if (t.requestC4 > level) level = t.requestC4;
  if (t.requestMailbox > level) level = t.requestMailbox;
  return level;
}

int8_t AcpiRequest() { return static_cast<int8_t>(OsLevelRead8(kOsLevelParameter)); }

}  // namespace

void ApplyThrottle() {
  uint8_t value = kThrottleLevelTable[ThrottleLevelOf(Largest(gDriver.throttle))];
  uint16_t base = hw::AcpiIoBase();
  hw::SmmIoWrite8(static_cast<uint16_t>(base + kProcessorControlOffset), value);
}

void SetThrottleRequestMailbox(int8_t request) { gDriver.throttle.requestMailbox = request; }
int8_t ThrottleRequestMailbox() { return gDriver.throttle.requestMailbox; }

void ThrottleRequestFromC0() {
  gDriver.throttle.requestC0 = AcpiRequest();
  ApplyThrottle();
}

void ThrottleRequestFromC4() {
  gDriver.throttle.requestC4 = AcpiRequest();
  ApplyThrottle();
}

}  // namespace core
