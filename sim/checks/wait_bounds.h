// The wait-bounds check: every wait the driver is built to sit out within
// its bound, counted in the reads it polls with, and no SMI or call long
// in SMM beside those waits. A run past that bound can only stay past it:
// it is named and stopped there.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/checks/check.h"
#include "sim/machine.h"

namespace sim::checks {

// The modeled SMM time one SMI or call may take, beside the long waits the
// driver is built to sit out.
constexpr uint64_t kResidencyBoundNs = 1'000'000'000;

// The driver's specified long waits, each with its bound.
enum class Wait : uint8_t { EcAnswer, KbcAttempts, SmbusPolls, Flash, Count };
struct WaitRow {
  Wait wait;
  const char* name;
  uint64_t max_polls;  // status reads (or delay reads) one wait may make; 0: not counted in reads
};
extern const WaitRow kWaits[static_cast<int>(Wait::Count)];

// What the specified waits took in one SMI or call: their time, the
// longest run of each, and a run past its bound.
class WaitWatch {
 public:
  void Start(const Machine& m);
  void Note(const Machine& m, AccessKind kind, uint64_t address, uint64_t value, uint64_t cost_ns, uint64_t count);
  // The flash service's erases and programs since Start, at their modeled
  // cost, up to one block rewrite's.
  void AddFlash(const Machine& m, size_t log_from);
  uint64_t known_ns() const;
  // known_ns with the flash service's erases and programs logged from
  // log_from on so far, before AddFlash.
  uint64_t KnownSoFar(const Machine& m, size_t log_from) const;
  Wait longest() const;
  const std::string& finding() const { return finding_; }

 private:
  void Poll(Wait w, uint64_t cost_ns, uint64_t count);
  std::array<uint64_t, static_cast<int>(Wait::Count)> ns_{};
  std::array<uint64_t, static_cast<int>(Wait::Count)> run_{};
  int current_ = -1;  // the wait whose run is going on
  bool in_kbc_wait_ = false;
  bool stall_ended_ = false;  // the stall in progress read what no 24-bit timer gives
  std::string finding_;
};

// Calls past the bound that the known waits explain, by wait: reported,
// not failed.
struct ResidencyReport {
  uint64_t calls = 0;
  uint64_t over_budget = 0;  // past the machine's SMI budget (CostModel::smi_budget_ns, 150 us)
  std::array<uint64_t, static_cast<int>(Wait::Count)> long_waits{};
  uint64_t longest_ns = 0;
};

class WaitBoundsCheck : public Check {
 public:
  WaitBoundsCheck() : Check("wait-bounds", kEveryAccess) {}
  void BeforeRun(CheckSet& s, const RunInfo& run) override;
  void Access(CheckSet& s, AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost_ns,
              uint64_t count) override;
  void AfterRun(CheckSet& s, const RunInfo& run) override;
  // The SMIs and calls so far, and those the known waits explain.
  const ResidencyReport& residency() const { return residency_; }

 private:
  static constexpr uint64_t kNoRun = UINT64_MAX;
  WaitWatch waits_;
  size_t flash_log_from_ = 0;
  uint64_t run_start_ns_ = kNoRun;  // the SMI or call watched for residency
  uint64_t accesses_ = 0, next_residency_check_ = 0;
  bool stopped_ = false;
  ResidencyReport residency_;
};

}  // namespace sim::checks
