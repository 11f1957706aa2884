// One check that judges the driver from outside: installed on a machine
// through a check set (check_set.h), it is shown the boots, SMIs and calls
// the outside world raises and, as it asks, the driver's accesses during
// them, and reports what it finds as text the set names it by. A check
// reads the machine (buses, devices, memory, logs), never the driver.
#pragma once

#include <cstdint>
#include <string>

#include "sim/access.h"
#include "sim/machine.h"

namespace sim::checks {

class CheckSet;

// The boot, SMI or call in progress: what raised it and its label
// ("boot", "smi 0xe4", "call 0x02").
struct RunInfo {
  RunKind kind = RunKind::Boot;
  uint8_t code = 0;
  uint8_t result = 0;  // a call's result, in AfterRun
  std::string label;
};

// Which of the driver's accesses a check is shown.
enum AccessInterest : uint8_t { kNoAccesses = 0, kPortAccesses = 1, kMemoryAccesses = 2, kEveryAccess = 0xFF };

class Check {
 public:
  Check(const char* name, uint8_t interest) : name_(name), interest_(interest) {}
  virtual ~Check() = default;
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  const char* name() const { return name_; }
  uint8_t interest() const { return interest_; }

  // The driver starts afresh: a boot begins, or the consumer brought the
  // machine back to a booted state it saved. What the check models of the
  // driver (the password gate's state, say) goes back to its start.
  virtual void Reset(CheckSet&) {}
  virtual void BeforeRun(CheckSet&, const RunInfo&) {}
  // One access (count alike in a row) of the run in progress.
  virtual void Access(CheckSet&, AccessKind, uint64_t /*address*/, unsigned /*size*/, uint64_t /*value*/,
                      uint64_t /*cost_ns*/, uint64_t /*count*/) {}
  virtual void AfterRun(CheckSet&, const RunInfo&) {}
  // A boot has been judged: the machine it laid out is what the check
  // holds the runs after it to.
  virtual void Booted(CheckSet&) {}
  // What changed since the last run, judged as if a run had ended now.
  virtual void CheckNow(CheckSet&) {}

 private:
  const char* name_;
  uint8_t interest_;
};

}  // namespace sim::checks
