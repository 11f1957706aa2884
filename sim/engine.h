// How driver code is run on the simulated machine: natively (the host build
// of the driver) or by emulating the built image. The machine asks its
// engine to load the driver and to run the handlers the driver registered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/uefi_types.h"
#include "sim/fw/services.h"

namespace sim {

class Machine;

// What an engine keeps of the driver it runs (its state in SMRAM, its
// pools, the engine's records of them), to go back to.
struct EngineState {
  virtual ~EngineState() = default;
};

// What a call into the driver answers when the engine stopped it
// (EFI_ABORTED).
constexpr EFI_STATUS kEfiAborted = kEfiErrorBit | 21;

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* name() const = 0;
  // Runs the image entry outside SMM; the in-SMM pass follows through the
  // SMM base service's Register, which calls LoadSmmCopy.
  virtual EFI_STATUS RunEntry(Machine& m) = 0;
  // Loads the copy of the image into SMRAM and runs its entry there.
  virtual EFI_STATUS LoadSmmCopy(Machine& m) = 0;
  virtual void RunSwSmiHandler(Machine& m, const SwSmiRegistration& r) = 0;
  virtual uint8_t RunMailboxHandler(Machine& m, uint64_t handler, uint8_t code) = 0;
  // Set when the last handler run stopped on a fault (image engine only).
  virtual std::string TakeFault() { return {}; }
  // The driver code making the access now being made ("EcWaitIbf+0x1c"),
  // where the engine can tell; empty otherwise.
  virtual std::string CodeLocation() { return {}; }
  // Said before the driver runs when CodeLocation will be asked at every
  // access: an engine that keeps the location exact only at a cost keeps
  // it exact from then on.
  virtual void LocateAccesses() {}
  // The machine found the driver code now running past its runaway budget:
  // end that code, so that the Run* function or LoadSmmCopy running it
  // returns (as for a fault: kEfiAborted, a mailbox result of 0xFF). The
  // machine refuses every further access of the run meanwhile.
  virtual void StopRunaway() = 0;
  // The driver's state as it stands, and back to it; null, or false with
  // nothing changed, when the engine cannot (the driver has been loaded
  // anew since the state was saved).
  virtual std::shared_ptr<const EngineState> SaveState() { return nullptr; }
  virtual bool RestoreState(const EngineState&) { return false; }
  // Watches the driver's stack from now on, from nothing used; false when
  // the engine cannot (the native engine runs on the host's stack).
  virtual bool StartStackWatch() { return false; }
  // Ends the watch: the deepest stack the driver used since its start.
  virtual uint64_t StopStackWatch() { return 0; }
};

}  // namespace sim
