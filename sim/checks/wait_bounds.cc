#include "sim/checks/wait_bounds.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/checks/check_set.h"
#include "sim/devices/acpi_pm.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/kbc_regs.h"
#include "sim/devices/legacy_regs.h"

namespace sim::checks {

// The reads each wait polls with: the EC's status (an answer is awaited at
// most 0xFFFFFF reads, behind an input wait of 65536), the keyboard
// controller's status (65536 reads a wait, up to four timed-out waits in a
// row, 32 identification attempts of them), the refresh toggle between the SMBus polls (10 x 67 x 255 reads a
// delay, 600 polls), and the flash erases and programs (their modeled time,
// up to one block rewrite).
const WaitRow kWaits[] = {
    {Wait::EcAnswer, "EC answer bound", 0xFFFFFF + 0x10000 + 1},
    {Wait::KbcAttempts, "pointing-device attempts", 4 * 0x10000},
    {Wait::SmbusPolls, "SMBus polls", 10 * 67 * 255},
    {Wait::Flash, "flash erase and program", 0},
};

void WaitWatch::Start(const Machine&) {
  ns_ = {};
  run_ = {};
  current_ = -1;
  in_kbc_wait_ = false;
  stall_ended_ = false;
  finding_.clear();
}

void WaitWatch::Poll(Wait w, uint64_t cost_ns, uint64_t count) {
  int i = static_cast<int>(w);
  if (current_ != i) run_[i] = 0;
  current_ = i;
  ns_[i] += cost_ns * count;
  run_[i] += count;
  if (run_[i] > kWaits[i].max_polls && finding_.empty())
    finding_ = fmt::format("the {} went past {} reads", kWaits[i].name, kWaits[i].max_polls);
}

void WaitWatch::Note(const Machine&, AccessKind kind, uint64_t address, uint64_t value, uint64_t cost_ns,
                     uint64_t count) {
  if (kind == AccessKind::IoRead) {
    uint16_t port = static_cast<uint16_t>(address);
    if (IsEcCommandPort(port)) return Poll(Wait::EcAnswer, cost_ns, count);
    if (port == kKbcCommandPort) {
      in_kbc_wait_ = true;
      stall_ended_ = false;
      return Poll(Wait::KbcAttempts, cost_ns, count);
    }
    if (port == kSystemControlPort) return Poll(Wait::SmbusPolls, cost_ns, count);
    // The stall between two status reads, on the timer port firmware reads
    // wherever the PM block is. A reading no 24-bit timer gives (the port
    // not decoded) ends the stall: the reads after it are no known wait.
    if (port == kFirmwarePmTimerPort && in_kbc_wait_) {
      uint64_t known = stall_ended_ ? 0 : value > kPmTimerMax ? 1 : count;
      stall_ended_ = stall_ended_ || value > kPmTimerMax;
      ns_[static_cast<int>(Wait::KbcAttempts)] += cost_ns * known;
      return;
    }
  }
  current_ = -1;
  in_kbc_wait_ = false;
}

namespace {

constexpr uint64_t kPageBytes = 256;

// The flash time one SMI or call is built to sit out: one block rewrite,
// the most any of them makes (a key-store commit or erase, the preset's
// one-shot flag), an erase of the 4 KB block and its 16 page programs at
// their modeled cost (57 ms at the parts' typical 45 ms and 0.7 ms; their
// worst, 400 ms and 3 ms, still keep a rewrite within the residency
// bound). Flash time beyond it is no wait the driver is built for: it
// counts as residency.
uint64_t OneRewriteNs(const CostModel& c) {
  return c.flash_erase_4k_ns + c.flash_program_page_ns * (kFlashBlockSize / kPageBytes);
}

uint64_t FlashNs(const Machine& m, size_t log_from) {
  const auto& log = m.dev().flash.log;
  const CostModel& c = m.config().costs;
  uint64_t ns = 0;
  for (size_t i = log_from; i < log.size(); ++i) {
    const FlashOp& op = log[i];
    if (op.result != FlashResult::Done) continue;
    ns += op.erase ? c.flash_erase_4k_ns * ((op.size + kFlashBlockSize - 1) / kFlashBlockSize)
                   : c.flash_program_page_ns * ((op.size + kPageBytes - 1) / kPageBytes);
  }
  return std::min(ns, OneRewriteNs(c));
}

}  // namespace

void WaitWatch::AddFlash(const Machine& m, size_t log_from) {
  ns_[static_cast<int>(Wait::Flash)] += FlashNs(m, log_from);
}

uint64_t WaitWatch::KnownSoFar(const Machine& m, size_t log_from) const {
  return known_ns() + (log_from <= m.dev().flash.log.size() ? FlashNs(m, log_from) : 0);
}

uint64_t WaitWatch::known_ns() const {
  uint64_t sum = 0;
  for (uint64_t n : ns_) sum += n;
  return sum;
}

Wait WaitWatch::longest() const { return static_cast<Wait>(std::max_element(ns_.begin(), ns_.end()) - ns_.begin()); }

// --- The check ---

void WaitBoundsCheck::BeforeRun(CheckSet& s, const RunInfo& run) {
  waits_.Start(s.m());
  flash_log_from_ = s.m().dev().flash.log.size();
  stopped_ = false;
  // Residency is judged for SMIs and calls; a boot sits out what start-up waits for.
  run_start_ns_ = run.kind == RunKind::Boot ? kNoRun : s.m().clock().now_ns();
  accesses_ = 0;
  next_residency_check_ = 0x10000;
}

void WaitBoundsCheck::Access(CheckSet& s, AccessKind kind, uint64_t address, unsigned, uint64_t value, uint64_t cost_ns,
                             uint64_t count) {
  Machine& m = s.m();
  waits_.Note(m, kind, address, value, cost_ns, count);
  // Past the residency bound beside the known waits, the run can only stay
  // past it: named now, and the run stopped (a copy of gigabytes would
  // otherwise go on for minutes).
  if (run_start_ns_ == kNoRun || (accesses_ += count) < next_residency_check_) return;
  next_residency_check_ = accesses_ + 0x10000;
  uint64_t spent = m.clock().now_ns() - run_start_ns_;
  uint64_t known = std::min(waits_.KnownSoFar(m, flash_log_from_), spent);
  if (spent - known <= kResidencyBoundNs) return;
  run_start_ns_ = kNoRun;
  stopped_ = true;
  s.Find(*this, fmt::format("more than {:.3f} s in SMM beside the known long waits, stopped", kResidencyBoundNs / 1e9));
  s.StopRun();
}

void WaitBoundsCheck::AfterRun(CheckSet& s, const RunInfo& run) {
  Machine& m = s.m();
  waits_.AddFlash(m, flash_log_from_);
  if (!waits_.finding().empty()) s.Find(*this, waits_.finding());
  run_start_ns_ = kNoRun;
  if (run.kind == RunKind::Boot || stopped_ || m.smi_records().empty()) return;
  const SmiRecord& rec = m.smi_records().back();
  uint64_t spent = rec.end_ns - rec.start_ns, known = std::min(waits_.known_ns(), spent);
  ++residency_.calls;
  residency_.longest_ns = std::max(residency_.longest_ns, spent);
  if (spent > m.config().costs.smi_budget_ns) ++residency_.over_budget;
  if (spent - known > kResidencyBoundNs)
    s.Find(*this, fmt::format("{:.3f} s in SMM, {:.3f} s of it in the known long waits", spent / 1e9, known / 1e9));
  else if (spent > kResidencyBoundNs)
    ++residency_.long_waits[static_cast<int>(waits_.longest())];
}

}  // namespace sim::checks
