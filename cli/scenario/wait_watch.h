// Waits that ran to their bound and calls over the SMM budget, as the
// machine shows them: a wait that timed out is a run of reads of a device's
// status port that all read the same value without the answer, as many as
// the driver waits at most. Whatever the driver answered after one came
// from a device that never answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace cli {

// Something a boot, SMI or call did that its answer does not show.
struct RunWarning {
  std::string context;  // "call 0x02", "smi 0xfe", "boot smm"
  bool timed_out;       // a device never answered (else: over the budget)
  std::string device;   // the port's device name ("ec", "kbc"); empty when over budget
  uint16_t port = 0;
  std::string what;    // what the device did not do
  uint64_t waits = 0;  // the waits that ran to their bound
  uint64_t reads = 0;  // their status reads
  uint64_t ns = 0;     // their modeled time, or the call's SMM residency
  uint64_t budget_ns = 0;
  std::string text;  // one line, for people
  nlohmann::ordered_json Json() const;
};

class WaitWatch {
 public:
  // Observes every driver access of m from now on (m's access observer).
  void Attach(sim::Machine& m);
  // What happened since the last take: the timed-out waits of each
  // context and port, once each with their count, then the boots, SMIs and
  // calls over the budget.
  std::vector<RunWarning> Take();
  // Forgets what happened so far (the machine's SMI records start again).
  void Skip();

 private:
  static void Observe(void* self, sim::AccessKind kind, uint64_t address, unsigned size, uint64_t value,
                      uint64_t cost_ns, uint64_t count);
  void EndRun();

  sim::Machine* m_ = nullptr;
  bool in_run_ = false;
  uint16_t port_ = 0;
  uint8_t value_ = 0;
  uint64_t reads_ = 0, ns_ = 0;
  std::string context_;
  std::vector<RunWarning> found_;
  uint64_t records_seen_ = 0;  // the number of the next SMI record to read
};

}  // namespace cli
