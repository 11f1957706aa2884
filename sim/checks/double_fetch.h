// The double-fetch check: no byte of the RAM the operating system can
// write read twice by the driver in one run (the oracle of
// sim/fetch_oracle.h), the sound re-reads of refetch_exceptions.h apart.
#pragma once

#include <functional>
#include <vector>

#include "sim/checks/check.h"
#include "sim/fetch_oracle.h"

namespace sim::checks {

class DoubleFetchCheck : public Check {
 public:
  explicit DoubleFetchCheck(Machine& m);

  void BeforeRun(CheckSet& s, const RunInfo& run) override;
  void Access(CheckSet& s, AccessKind kind, uint64_t address, unsigned size, uint64_t value, uint64_t cost_ns,
              uint64_t count) override;
  void AfterRun(CheckSet& s, const RunInfo& run) override;

  // How often each listed re-read was excused.
  const std::vector<uint64_t>& excused() const { return oracle_.excused(); }
  // Called with each double fetch found and its run's log, for explaining it.
  void set_on_found(std::function<void(const Refetch&, const RunLog&)> fn) { oracle_.set_on_found(std::move(fn)); }

 private:
  std::vector<MemRange> watched_;
  FetchOracle oracle_;
  uint64_t logged_ = 0;  // accesses of the run in progress given to the oracle
};

}  // namespace sim::checks
