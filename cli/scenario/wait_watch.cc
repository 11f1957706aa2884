#include "cli/scenario/wait_watch.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/trace/time_text.h"
#include "cli/trace/trace_text.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/kbc_regs.h"
#include "sim/value_text.h"
#include "sim/wait_bounds.h"

namespace cli {

namespace {

// The status ports whose waits have a bound, and what a timed-out one
// says about its device.
struct WaitPort {
  bool (*is)(uint16_t port);
  const char* name;
  uint8_t busy;    // the bit that stays set while the device has not taken a byte
  uint8_t answer;  // the bit the device sets when it has a byte
  uint64_t input_reads, output_reads;
};
constexpr WaitPort kWaitPorts[] = {
    {[](uint16_t p) { return sim::IsEcCommandPort(p); }, "the EC", sim::kEcStatusIbf, sim::kEcStatusObf,
     sim::kEcInputWaitReads, sim::kEcOutputWaitReads},
    {[](uint16_t p) { return p == sim::kKbcCommandPort; }, "the keyboard controller", sim::kKbcStatusIbf,
     sim::kKbcStatusObf, sim::kKbcWaitReads, sim::kKbcWaitReads},
};

}  // namespace

nlohmann::ordered_json RunWarning::Json() const {
  nlohmann::ordered_json j;
  j["context"] = context;
  j["kind"] = timed_out ? "timed-out" : "over-budget";
  if (timed_out) {
    j["device"] = device;
    j["port"] = port;
    j["what"] = what;
    j["waits"] = waits;
    j["reads"] = reads;
    j["wait_ns"] = ns;
  } else {
    j["residency_ns"] = ns;
    j["budget_ns"] = budget_ns;
  }
  j["text"] = text;
  return j;
}

void WaitWatch::Attach(sim::Machine& m) {
  m_ = &m;
  m.SetAccessObserver(&WaitWatch::Observe, this);
  records_seen_ = m.smi_record_count();
  m.HoldSmiRecordsFrom(this, records_seen_);
}

void WaitWatch::Observe(void* self, sim::AccessKind kind, uint64_t address, unsigned size, uint64_t value,
                        uint64_t cost_ns, uint64_t count) {
  auto* w = static_cast<WaitWatch*>(self);
  auto port = static_cast<uint16_t>(address);
  // The stall between two status reads reads the PM timer.
  if (kind == sim::AccessKind::IoRead && w->in_run_ && port == static_cast<uint16_t>(w->m_->dev().pm.base + 8)) {
    w->ns_ += cost_ns * count;
    return;
  }
  if (kind == sim::AccessKind::IoRead && size == 1) {
    if (w->in_run_ && port == w->port_ && static_cast<uint8_t>(value) == w->value_) {
      w->reads_ += count;
      w->ns_ += cost_ns * count;
      return;
    }
    w->EndRun();
    for (const WaitPort& p : kWaitPorts) {
      if (!p.is(port)) continue;
      w->in_run_ = true;
      w->port_ = port;
      w->value_ = static_cast<uint8_t>(value);
      w->reads_ = count;
      w->ns_ = cost_ns * count;
      w->context_ = w->m_->context();
      return;
    }
    return;
  }
  w->EndRun();
}

void WaitWatch::EndRun() {
  if (!in_run_) return;
  in_run_ = false;
  for (const WaitPort& p : kWaitPorts) {
    if (!p.is(port_)) continue;
    // A device that has not taken the last byte is waited for first; one
    // that took it but has no answer, for the longer answer bound.
    bool busy = (value_ & p.busy) != 0;
    bool silent = (value_ & p.answer) == 0;
    uint64_t bound = busy ? p.input_reads : silent ? p.output_reads : 0;
    if (bound == 0 || reads_ < bound) return;
    const char* what = busy ? "did not take a byte (its input-full bit stayed set)"
                            : "never answered (its output-full bit stayed clear)";
    for (RunWarning& f : found_) {
      if (f.timed_out && f.context == context_ && f.port == port_ && f.what == what) {
        f.waits += reads_ / bound;
        f.reads += reads_ / bound * bound;
        f.ns += ns_;
        return;
      }
    }
    RunWarning r;
    r.context = context_;
    r.timed_out = true;
    r.device = m_->ports().NameOf(port_);
    r.port = port_;
    r.waits = reads_ / bound;
    // The run may begin with the read that ended the wait before it.
    r.reads = r.waits * bound;
    r.ns = ns_;
    r.what = what;
    found_.push_back(std::move(r));
    return;
  }
}

std::vector<RunWarning> WaitWatch::Take() {
  EndRun();
  std::vector<RunWarning> out = std::move(found_);
  found_.clear();
  for (RunWarning& r : out) {
    const WaitPort* p = nullptr;
    for (const WaitPort& w : kWaitPorts)
      if (w.is(r.port)) p = &w;
    r.text = fmt::format("{}: {} (port {}) {}: {} ran to {} bound of {} status reads, {}", r.context,
                         p != nullptr ? p->name : r.device, sim::HexNumber(r.port), r.what,
                         r.waits == 1 ? std::string("a wait") : Grouped(r.waits) + " waits",
                         r.waits == 1 ? "its" : "their", Grouped(r.reads / r.waits), ScaledTime(r.ns));
  }
  uint64_t budget = m_->config().costs.smi_budget_ns;
  if (records_seen_ > m_->smi_record_count()) records_seen_ = 0;  // a power-on since
  records_seen_ = std::max(records_seen_, m_->smi_records_first());
  for (; records_seen_ < m_->smi_record_count(); ++records_seen_) {
    const sim::SmiRecord& rec = *m_->SmiRecordNumber(records_seen_);
    if (!OverBudget(rec, budget)) continue;
    RunWarning r;
    r.context = rec.label;
    r.timed_out = false;
    r.ns = rec.end_ns - rec.start_ns;
    r.budget_ns = budget;
    r.text = fmt::format("{}: {} in SMM, over the {} budget", rec.label, ScaledTime(r.ns), ScaledTime(budget));
    out.push_back(std::move(r));
  }
  m_->HoldSmiRecordsFrom(this, records_seen_);
  return out;
}

void WaitWatch::Skip() {
  EndRun();
  found_.clear();
  if (m_ != nullptr) {
    records_seen_ = m_->smi_record_count();
    m_->HoldSmiRecordsFrom(this, records_seen_);
  }
}

}  // namespace cli
