// The boot-services check: no call through the boot-services table after
// the machine's exit-boot-services event (the firmware core names such a
// call when it is made).
#include "sim/checks/checks.h"

namespace sim::checks {

namespace {

class BootServicesCheck : public Check {
 public:
  BootServicesCheck() : Check("boot-services", kNoAccesses) {}
  void AfterRun(CheckSet& s, const RunInfo&) override {
    if (std::string f = s.m().TakeFirmwareFinding(); !f.empty()) s.Find(*this, f);
  }
};

}  // namespace

std::unique_ptr<Check> MakeBootServicesCheck() { return std::make_unique<BootServicesCheck>(); }

}  // namespace sim::checks
