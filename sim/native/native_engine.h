// Runs the host build of the driver on the simulated machine: the firmware
// service tables are host structures whose functions hand their arguments
// to the firmware core, and the driver's CPU primitives are forwarded to
// the machine's buses.
#pragma once

#include <memory>

#include "sim/engine.h"

namespace sim {

struct HostFirmware;

// Points the host build's CPU primitives at a machine, so that driver
// functions can be called directly (tests, benchmarks). Firmware services
// are reached only after a boot.
void AttachCpu(Machine& m);

class NativeEngine : public Engine {
 public:
  NativeEngine();
  ~NativeEngine() override;
  const char* name() const override { return "native"; }
  EFI_STATUS RunEntry(Machine& m) override;
  EFI_STATUS LoadSmmCopy(Machine& m) override;
  void RunSwSmiHandler(Machine& m, const SwSmiRegistration& r) override;
  uint8_t RunMailboxHandler(Machine& m, uint64_t handler, uint8_t code) override;
  // Throws through the driver's frames to the Run* function that called it.
  void StopRunaway() override;
  // Set when a service was handed a null pointer it had to follow.
  std::string TakeFault() override;
  std::shared_ptr<const EngineState> SaveState() override;
  bool RestoreState(const EngineState& state) override;

 private:
  std::unique_ptr<HostFirmware> fw_;
  // The load fw_ holds, numbered across the process: a state saved from an
  // earlier load (whose firmware may have been freed and its memory handed
  // to this one) is refused.
  uint64_t load_ = 0;
};

}  // namespace sim
