// Folding of the access trace: a run of alike accesses (a status register
// polled 65,534 times) becomes one run with a count, and a short sequence
// of runs repeated (a status read, then the timer reads of a stall, over
// and over) becomes one block with a repeat count. The text trace and the
// Chrome trace both print what the folder emits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/access.h"

namespace cli {

// One driver access as the traces show it, owning its strings.
struct TraceAccess {
  std::string context;
  sim::AccessKind kind;
  uint8_t size;
  uint64_t address;
  uint64_t value;
  std::string device;
  std::string detail;
  std::string where;  // the driver code behind the access, when the engine names it
  uint64_t time_ns;   // when the access completed
  uint64_t cost_ns;
};

// Accesses alike: same context, kind, register, width, value, meaning and
// code; a read of a time source (the PM timer) whatever value it read.
struct TraceRun {
  TraceAccess first;
  uint64_t count = 1;
  uint64_t last_value = 0;
  uint64_t cost_ns = 0;  // all the run's accesses together
  uint64_t end_ns = 0;   // when the last one completed
  // Accesses of one repetition of a block, fewest and most.
  uint64_t min_count = 1, max_count = 1;
  bool values_vary() const { return last_value != first.value; }
};

// What the folder emits: one run, or runs repeated together.
struct TraceBlock {
  std::vector<TraceRun> runs;
  uint64_t repeats = 1;
};

class TraceFolder {
 public:
  explicit TraceFolder(std::function<void(const TraceBlock&)> emit) : emit_(std::move(emit)) {}
  // Takes an access with the meaning and code location the trace shows.
  void Add(const sim::TraceEvent& e, const std::string& detail, const std::string& where);
  // Emits everything held (at the end of a command, before other output).
  void Flush();

  // Longest sequence of runs taken as one repetition, and the repetitions
  // seen before a sequence folds.
  static constexpr size_t kMaxPeriod = 4;
  static constexpr uint64_t kMinRepeats = 3;

 private:
  void AddRun(TraceRun run);
  void AddPlain(TraceRun run);
  void EndBlock();
  void EmitRun(const TraceRun& run);

  std::function<void(const TraceBlock&)> emit_;
  bool have_run_ = false;
  TraceRun run_;                  // the run being extended
  std::vector<TraceRun> window_;  // finished runs not emitted, newest last
  bool in_block_ = false;
  TraceBlock block_;               // the repeated block being extended
  std::vector<TraceRun> partial_;  // runs of its unfinished repetition
};

}  // namespace cli
