// Runs the built driver image, PlatSmm.efi, on the simulated machine under
// x86-64 emulation (Unicorn). The image is loaded and relocated twice, as
// the firmware does: the boot-time copy, and the SMRAM copy that the SMM
// base service's Register loads. Its port, MSR and physical-memory
// accesses and its service calls reach the same machine operations as the
// native engine's, so traces, logs and counters match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emu/image_path.h"
#include "emu/pe_image.h"
#include "sim/engine.h"

namespace emu {

// Instructions one call into the image may run without any access to the
// machine before it is stopped as a runaway. A loop that keeps accessing
// the machine is stopped by the machine's runaway budget of accesses
// (sim::kDefaultRunawayBudget), as on the native engine; this budget ends
// a loop that makes no access at all. Both are counts: no outcome depends
// on the host's time or load.
constexpr uint64_t kDefaultInstructionBudget = 4'000'000'000;

// Instructions the image ran for one call from the machine, and its stores
// to its own memory (kept when the engine counts them). A store to memory
// costs the emulator about a hundred times a load.
struct CallStat {
  std::string label;  // the machine's context: "boot", "boot smm", "smi 0xe3", "call 0x02"
  uint64_t instructions;
  uint64_t stores;  // to firmware memory: stacks, pools, the copies' data
};

class ImageEngine : public sim::Engine {
 public:
  // Reads and checks the image; null with *error set when it is refused.
  // The link map beside it (LinkMapPath) is read when it is there.
  static std::unique_ptr<ImageEngine> Open(const std::string& path, std::string* error);
  explicit ImageEngine(PeImage image);
  ~ImageEngine() override;

  const char* name() const override { return "image"; }
  EFI_STATUS RunEntry(sim::Machine& m) override;
  EFI_STATUS LoadSmmCopy(sim::Machine& m) override;
  void RunSwSmiHandler(sim::Machine& m, const sim::SwSmiRegistration& r) override;
  uint8_t RunMailboxHandler(sim::Machine& m, uint64_t handler, uint8_t code) override;
  std::string TakeFault() override;
  // The driver function making the current access, from the link map
  // beside the image; for an access a service makes, its caller.
  std::string CodeLocation() override;
  // Makes the emulator keep the program counter exact at every access, as
  // CodeLocation needs, at the cost of a hook before every instruction.
  void LocateAccesses() override;
  // Stops the processor at once; the call into the image ends on a fault.
  void StopRunaway() override;
  std::shared_ptr<const sim::EngineState> SaveState() override;
  bool RestoreState(const sim::EngineState& state) override;

  // Reads the image's link map, for the function names of faults and traces.
  bool LoadLinkMap(const std::string& path, std::string* error);
  void set_instruction_budget(uint64_t n) { budget_ = n; }
  // Keeps every call's instruction and store counts in call_stats. Counting
  // stores slows every store further; a processor that counted them is not
  // handed to a later engine.
  void set_count_instructions(bool on);
  const std::vector<CallStat>& call_stats() const { return stats_; }
  void clear_call_stats() { stats_.clear(); }
  // Stack watch: each call from the machine starts on a stack filled below
  // its entry with a pattern, and the lowest byte the call changed gives
  // its stack use. Off by default: the fill costs a pass over the stack.
  bool StartStackWatch() override;
  uint64_t StopStackWatch() override;
  void set_stack_watch(bool on);
  // The most stack one call used since the last reset, in bytes below the
  // stack pointer at its entry (which points at its return address).
  uint64_t deepest_stack() const;
  void reset_deepest_stack();
  // Where the processor sees the parts of the engine's own memory (0 before
  // a boot): the SMM part in the SMRAM the machine reports, the boot-time
  // part past the machine's physical space (sim/firmware_placement.h).
  uint64_t smm_part_base() const;
  uint64_t boot_part_base() const;
  // Whether this engine took over the processor of an earlier engine of
  // this process (processor_pool.h) rather than starting its own.
  bool took_over_processor() const;
  // Where the copies were loaded (0 before they are).
  uint64_t boot_copy_base() const;
  uint64_t smram_copy_base() const;

  struct Impl;

 private:
  explicit ImageEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  uint64_t budget_ = kDefaultInstructionBudget;
  std::vector<CallStat> stats_;
};

}  // namespace emu
