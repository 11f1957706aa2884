/*
 * Folds a stream of accesses in two stages and hands the result to emit_. Add joins successive
 * alike accesses into run_; AddRun then matches a finished run against the open block or, with
 * none open, passes it to AddPlain, which looks for a repeating sequence at the end of window_.
 * While in_block_ is set, window_ is empty and partial_ holds the runs of an unfinished
 * repetition, fewer than the block has. Output lags behind the input, so the last runs come out
 * only on Flush.
 */
#include "cli/trace/trace_fold.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// Registers whose reads count time: a wait reads a new value each time, and
// the run of them is still one wait.
struct TimeSource {
  const char* device;
  const char* detail;
};
constexpr TimeSource kTimeSources[] = {{"acpi-pm", "pm timer"}};

bool IsTimeSource(sim::AccessKind kind, std::string_view device, std::string_view detail) {
  if (kind != sim::AccessKind::IoRead && kind != sim::AccessKind::MemRead) return false;
  for (const TimeSource& t : kTimeSources)
    if (device == t.device && detail == t.detail) return true;
  return false;
}

// Counts are not compared: a poll that took 3 reads matches one that took 5. Continues makes the
// same test on an event not yet turned into a TraceAccess, and the two must stay in step.
bool Alike(const TraceAccess& a, const TraceAccess& b) {
  return a.kind == b.kind && a.address == b.address && a.size == b.size &&
         (a.value == b.value || IsTimeSource(a.kind, a.device, a.detail)) && a.detail == b.detail &&
         a.device == b.device && a.where == b.where && a.context == b.context;
}

bool Continues(const TraceAccess& a, const sim::TraceEvent& e, const std::string& detail, const std::string& where) {
  std::string_view device = e.device != nullptr ? e.device : "";
  std::string_view context = e.context != nullptr ? e.context : "";
  return a.kind == e.kind && a.address == e.address && a.size == e.size &&
         (a.value == e.value || IsTimeSource(a.kind, a.device, a.detail)) && a.detail == detail && a.device == device &&
         a.where == where && a.context == context;
}

// Adds one more repetition (runs alike, one for each of the block's) to the block.
void Merge(TraceBlock* block, const TraceRun* repetition) {
  for (size_t i = 0; i < block->runs.size(); ++i) {
    TraceRun& b = block->runs[i];
    const TraceRun& r = repetition[i];
    // Counts of 3 and 5 merge to 8, with min_count 3 and max_count 5; first stays that of the
    // earliest repetition.
    b.count += r.count;
    b.cost_ns += r.cost_ns;
    b.end_ns = r.end_ns;
    b.last_value = r.last_value;
    b.min_count = std::min(b.min_count, r.count);
    b.max_count = std::max(b.max_count, r.count);
  }
  ++block->repeats;
}

}  // namespace

void TraceFolder::Add(const sim::TraceEvent& e, const std::string& detail, const std::string& where) {
  if (have_run_ && Continues(run_.first, e, detail, where)) {
    ++run_.count;
    run_.last_value = e.value;
    run_.cost_ns += e.cost_ns;
    run_.end_ns = e.time_ns;
    return;
  }
  if (have_run_) AddRun(std::move(run_));
  run_ = TraceRun{};
  run_.first = TraceAccess{e.context != nullptr ? e.context : "", e.kind, e.size, e.address, e.value,
                           e.device != nullptr ? e.device : "",   detail, where,  e.time_ns, e.cost_ns};
  run_.last_value = e.value;
  run_.cost_ns = e.cost_ns;
  run_.end_ns = e.time_ns;
  have_run_ = true;
}

void TraceFolder::AddRun(TraceRun run) {
  if (in_block_) {
    // partial_.size() is the place within the repetition: with a block A B and an A held, the next
    // run must be like B.
    if (Alike(block_.runs[partial_.size()].first, run.first)) {
      partial_.push_back(std::move(run));
      if (partial_.size() == block_.runs.size()) {
        Merge(&block_, partial_.data());
        partial_.clear();
      }
      return;
    }
    EndBlock();
    // The runs the block gave back may have started a block of their own.
    AddRun(std::move(run));
    return;
  }
  AddPlain(std::move(run));
}

void TraceFolder::AddPlain(TraceRun run) {
  window_.push_back(std::move(run));
  for (size_t p = 1; p <= kMaxPeriod; ++p) {
    size_t need = p * kMinRepeats;
    if (window_.size() < need) break;
    size_t base = window_.size() - need;
    bool repeated = true;
    for (size_t i = base; i + p < window_.size() && repeated; ++i)
      repeated = Alike(window_[i].first, window_[i + p].first);
    if (!repeated) continue;
    // Runs ahead of the repeating tail go out before the block, which keeps the output in order.
    for (size_t i = 0; i < base; ++i) EmitRun(window_[i]);
    block_ = TraceBlock{
        {window_.begin() + static_cast<std::ptrdiff_t>(base), window_.begin() + static_cast<std::ptrdiff_t>(base + p)},
        1};
    // Merge compares against these, so they are set before the first call.
    for (TraceRun& r : block_.runs) r.min_count = r.max_count = r.count;
    for (uint64_t k = 1; k < kMinRepeats; ++k) Merge(&block_, &window_[base + k * p]);
    window_.clear();
    in_block_ = true;
    return;
  }
  // Nothing repeats yet: what can no longer start a block is printed.
  while (window_.size() >= kMaxPeriod * kMinRepeats) {
    EmitRun(window_.front());
    window_.erase(window_.begin());
  }
}

void TraceFolder::EndBlock() {
  // Cleared first, so that AddRun does not match the given-back runs against the block being
  // ended. They are moved out of partial_ because they may open a new block, which fills it again.
  in_block_ = false;
  emit_(block_);
  std::vector<TraceRun> partial = std::move(partial_);
  partial_.clear();
  for (TraceRun& r : partial) AddRun(std::move(r));
}

void TraceFolder::EmitRun(const TraceRun& run) { emit_(TraceBlock{{run}, 1}); }

void TraceFolder::Flush() {
  if (have_run_) {
    have_run_ = false;
    AddRun(std::move(run_));
  }
  // Each end gives back fewer runs than the block had, so this ends.
  while (in_block_) EndBlock();
  // These runs formed no block, so each goes out as a block of its own.
  for (const TraceRun& r : window_) EmitRun(r);
  window_.clear();
}

}  // namespace cli
