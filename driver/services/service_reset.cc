#include "services/service_reset.h"

#include "hw/cmos_map.h"
#include "services/key_store.h"

namespace services {

namespace {

constexpr uint32_t kEnableAll = 7;   // a date and time in force: kept
constexpr uint32_t kEnableKept = 2;  // the bit an odd value keeps

}  // namespace

void ServiceReset() {
  ClearEraseLock();
  uint32_t v = hw::CmosReadField(hw::kCmosDateState);
  if ((v & 1) != 0 && v != kEnableAll) {
    hw::CmosWriteFieldAndSum(hw::kCmosDateState, v & kEnableKept);
  }
  if (hw::CmosReadField(hw::kCmosServiceField42) != 0) hw::CmosWriteField(hw::kCmosServiceField42, 0);
}

}  // namespace services
