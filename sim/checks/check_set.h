// The checked machine: one set of checks over a sim::Machine, installed
// alike by the fuzz targets, the sweep and `platsmm run --checked`. The set
// takes the machine's access and run observers (passing accesses on to
// the observer set before it), shows each check what it asks for, and
// keeps what they find, each finding named by its check and its run.
//
// The checks, each in a file of its own:
//   addresses       no access to SMRAM or to unmapped memory nothing aimed
//                   the driver at, no write to RAM outside the writable map
//   canaries        RAM outside the writable map holds what it held; its
//                   gaps carry a canary pattern so that any stray value shows
//   double-fetch    no byte of OS-writable RAM read twice in one run
//   password-gate   a tagged call runs only with a grant the gate's rules
//                   gave, and every gate answer is the one they give
//   wait-bounds     every wait within its bound, and no run long in SMM
//                   beside the known long waits
//   flash-service   flash changes only through the flash service
//   acpi-checksums  ACPI tables that checksummed still do
//   cmos-checksums  CMOS option checksums that were valid stay valid
//   boot-services   no call through boot services after their exit
//   engine          no engine fault, no runaway
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/checks/check.h"
#include "sim/checks/writable_map.h"
#include "sim/fw/acpi_tables.h"
#include "sim/machine.h"

namespace sim::checks {

class DoubleFetchCheck;
class WaitBoundsCheck;

// Which RAM gets the canary pattern after a boot: none (what a script reads
// stays as the machine made it), the RAM regions that hold a block or a
// table, or every RAM region.
enum class CanaryFill : uint8_t { None, OccupiedRegions, AllRam };

struct CheckOptions {
  CanaryFill canaries = CanaryFill::None;
  // Called after each run and before it is judged (the sweep's second
  // processor puts back what it rewrote).
  std::function<void()> before_judging;
  // Another processor rewrites RAM the driver reads while it runs (the
  // sweep's race): what a table's checksum comes to is then its doing as
  // much as the driver's, and ACPI checksums are not judged.
  bool raced = false;
};

struct Finding {
  std::string check;  // the check's name
  std::string what;
  std::string run;  // the run it showed in
  std::string Text() const { return "check " + check + ": " + what + " (in " + run + ")"; }
};

class CheckSet {
 public:
  // Installs the set on m until it is destroyed; m must outlive it.
  CheckSet(Machine& m, CheckOptions options = {});
  ~CheckSet();
  CheckSet(const CheckSet&) = delete;
  CheckSet& operator=(const CheckSet&) = delete;

  Machine& m() { return m_; }
  const CheckOptions& options() const { return options_; }
  void set_raced(bool on) { options_.raced = on; }

  // --- Findings ---
  // What the checks found since the last take, in order.
  std::vector<Finding> Take() { return std::exchange(findings_, {}); }
  bool any() const { return !findings_.empty(); }
  // For the checks: a finding of check c in the run in progress (or the
  // last one). One finding a check and run: a fault that shows in every
  // access after it is named once.
  void Find(const Check& c, std::string what);
  // Whether check (by name) has found something in the run in progress.
  bool FoundInRun(const char* check) const;

  // --- The outside world ---
  // A structure the outside world placed for the driver to follow (an
  // aimed table, say): the driver may write it and it holds no canary.
  void Allow(uint64_t first, uint64_t last, std::string name);
  void ForgetAllowed();
  const std::vector<Region>& allowed() const { return allowed_; }
  // The machine brought back to a booted state the consumer saved: the
  // checks' models of the driver go back to their start.
  void ResetModels();
  // Judges what changed since the last run as if a run had ended now (the
  // sweep, at the end of a section, for changes no access showed).
  void CheckNow();
  // Where the driver may write now: the writable map (of the tables as the
  // run in progress found them and as they stand), and what was allowed.
  const std::vector<Region>& Writable();
  // The same with the map read again now added (a run may have moved a table).
  const std::vector<Region>& WritableAgain();
  // The ACPI tables as the run in progress found them.
  const std::vector<AcpiTableView>& tables_before() const { return tables_before_; }

  // --- What the checks are told ---
  bool in_run() const { return in_run_; }
  const RunInfo& run() const { return run_; }
  // Stops the run in progress (a check that has seen enough of it).
  void StopRun() { m_.StopRun(); }

  // The checks a consumer reads figures from.
  DoubleFetchCheck& double_fetch() { return *double_fetch_; }
  WaitBoundsCheck& waits() { return *waits_; }

 private:
  static void OnAccess(void* self, AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost_ns,
                       uint64_t count);
  static void OnRun(void* self, const RunEvent& e);

  Machine& m_;
  CheckOptions options_;
  std::vector<std::unique_ptr<Check>> checks_;
  std::vector<Check*> port_checks_, memory_checks_, other_checks_;  // by the accesses they are shown
  DoubleFetchCheck* double_fetch_ = nullptr;
  WaitBoundsCheck* waits_ = nullptr;
  AccessObserver next_observer_ = nullptr;
  void* next_context_ = nullptr;

  bool in_run_ = false;
  RunInfo run_;
  std::vector<std::string> found_in_run_;  // the checks that found something in it
  std::vector<Finding> findings_;
  std::vector<Region> allowed_;
  std::vector<AcpiTableView> tables_before_;
  std::vector<Region> writable_;
  size_t writable_fields_ = 0;  // the block fields leading writable_
  bool writable_known_ = false;
};

}  // namespace sim::checks
