// The CMOS-checksums check: both option checksums of CMOS bank 1 that were
// valid before a run are valid after it.
#include "sim/checks/checks.h"
#include "sim/devices/cmos_regs.h"

namespace sim::checks {

namespace {

bool CmosSumsValid(const CmosState& c) {
  auto valid = [&](const CmosSumLayout& r) {
    return CmosBankSum(c, 1, r.first, r.last) == static_cast<uint16_t>(c.bank[1][r.hi] << 8 | c.bank[1][r.lo]);
  };
  return valid(kCmosSumLow) && valid(kCmosSumHigh);
}

class CmosChecksumsCheck : public Check {
 public:
  CmosChecksumsCheck() : Check("cmos-checksums", kNoAccesses) {}
  void BeforeRun(CheckSet& s, const RunInfo&) override { valid_ = CmosSumsValid(s.m().dev().cmos); }
  void AfterRun(CheckSet& s, const RunInfo&) override {
    if (valid_ && !CmosSumsValid(s.m().dev().cmos)) s.Find(*this, "a CMOS option checksum that was valid is stale");
  }

 private:
  bool valid_ = false;
};

}  // namespace

std::unique_ptr<Check> MakeCmosChecksumsCheck() { return std::make_unique<CmosChecksumsCheck>(); }

}  // namespace sim::checks
