#include "sw_smi/throttle_requests.h"

#include "sw_smi/os_level_area.h"
#include "state/driver_state.h"
#include "hw/processor_throttle.h"

namespace core {

namespace {

int8_t AcpiRequest() { return static_cast<int8_t>(OsLevelRead8(kOsLevelParameter)); }

}  // namespace

void ThrottleRequestFromC0() {
  gDriver.throttle.requestC0 = AcpiRequest();
  hw::ApplyThrottle();
}

void ThrottleRequestFromC4() {
  gDriver.throttle.requestC4 = AcpiRequest();
  hw::ApplyThrottle();
}

}  // namespace core
