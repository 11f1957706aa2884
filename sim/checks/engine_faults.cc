// The engine check: no run ends on a fault of the engine (the image engine's
// CPU exceptions, say) and none is stopped as a runaway. A run stopped past
// its budget is named as a runaway; the engine's own account of the stop
// goes with it, so that both engines name it alike.
#include "sim/checks/checks.h"

namespace sim::checks {

namespace {

class EngineCheck : public Check {
 public:
  EngineCheck() : Check("engine", kNoAccesses) {}
  void AfterRun(CheckSet& s, const RunInfo&) override {
    std::string runaway = s.m().TakeRunaway();
    std::string fault = s.m().TakeEngineFault();
    if (!runaway.empty())
      s.Find(*this, runaway);
    else if (!fault.empty())
      s.Find(*this, "engine fault: " + fault);
  }
};

}  // namespace

std::unique_ptr<Check> MakeEngineCheck() { return std::make_unique<EngineCheck>(); }

}  // namespace sim::checks
