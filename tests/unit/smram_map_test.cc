// Everything outside the driver reads SMRAM through one decoder of the
// machine's MSRs and SMM access map; the boot report, the fuzzer's oracles
// and the driver itself must agree with it on every configuration.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/scenario/boot_report.h"
#include "sim/checks/writable_map.h"
#include "hw/smram_check.h"
#include "sim/knobs.h"
#include "sim/smram_map.h"
#include "unit/machine_fixture.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;
  bool smrr_on;          // the pair decodes a range
  bool service_answers;  // the driver learns the service's map
};

// The default machine: SMRR 0x02000000..0x03FFFFFF with the pair present
// and valid, and the same range in the SMM access service's map.
const Case kCases[] = {
    {"SmrrOnServicePresent", {}, true, true},
    {"SmrrOnServiceAbsent", {{"service.smm-access", "absent"}}, true, false},
    {"SmrrOnServiceFailing", {{"service.smm-access", "failing"}}, true, false},
    {"MaskNotValidServicePresent", {{"msr.0x1f3", "0xfe000000"}}, false, true},
    {"MaskNotValidServiceAbsent", {{"msr.0x1f3", "0xfe000000"}, {"service.smm-access", "absent"}}, false, false},
    {"MaskNotValidServiceFailing", {{"msr.0x1f3", "0xfe000000"}, {"service.smm-access", "failing"}}, false, false},
    // A valid mask on a processor without the pair decodes nothing.
    {"NoPairValidMask", {{"msr.0xfe", "0x050a"}}, false, true},
    {"SmallerSmrrElsewhere",
     {{"msr.0x1f2", "0x7f800006"}, {"msr.0x1f3", "0xff800800"}, {"smm-access.map", "0x02000000+0x1000000"}},
     true,
     true},
    {"ServiceProcessorAddress", {{"smm-access.map", "0x000A0000+0x20000@0xFEDA0000"}}, true, true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

sim::MachineConfig Configured(const Case& c) { return DefaultMachineWith(c.knobs); }

class SmramMapAgreementTest : public ::testing::WithParamInterface<Case>, public MachineTest {
 protected:
  SmramMapAgreementTest() : MachineTest(Configured(GetParam())) {}
};

bool Learnt(const Case& c, sim::SmramSource s) {
  switch (s) {
    case sim::SmramSource::LegacySegment: return true;
    case sim::SmramSource::Smrr: return c.smrr_on;
    default: return c.service_answers;
  }
}

TEST_P(SmramMapAgreementTest, ReportOraclesAndDriverReadTheMachineAlike) {
  const Case& c = GetParam();
  sim::BootReport r = Boot();
  ASSERT_EQ(r.inner_status, EFI_SUCCESS);
  std::vector<sim::SmramRange> ranges = sim::SmramRanges(m);
  EXPECT_EQ(sim::SmrrRange(m.dev().msrs).has_value(), c.smrr_on);

  // The checks (the fuzzer's, the sweep's, run --checked's) watch exactly these ranges.
  std::vector<sim::checks::Region> watched = sim::checks::SmramRegions(m);
  ASSERT_EQ(watched.size(), ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(watched[i].first, ranges[i].first) << i;
    EXPECT_EQ(watched[i].last, ranges[i].last) << i;
  }

  // The boot report names the SMRR range the machine decodes, and only the
  // service's regions when the driver could learn them.
  std::string report = cli::DescribeBoot(m, r);
  auto smrr = sim::SmrrRange(m.dev().msrs);
  std::string smrr_line = smrr ? fmt::format("SMRR pair           0x{:08x}..0x{:08x}", smrr->first, smrr->last)
                               : std::string("SMRR pair           none");
  EXPECT_NE(report.find(smrr_line), std::string::npos) << report;
  for (const sim::SmramRange& range : ranges) {
    if (range.source != sim::SmramSource::AccessService) continue;
    std::string line = fmt::format("SMM access service  0x{:08x}..0x{:08x}", range.first, range.last);
    EXPECT_EQ(report.find(line) != std::string::npos, c.service_answers) << line << "\n" << report;
  }

  // The driver refuses the first and last byte of every range it could
  // learn, whatever else it knows.
  Attach();
  for (const sim::SmramRange& range : ranges) {
    if (!Learnt(c, range.source)) continue;
    EXPECT_FALSE(hw::RangeUsable(range.first, 1, hw::AddressSource::Wide)) << sim::SmramSourceName(range.source);
    EXPECT_FALSE(hw::RangeUsable(range.last, 1, hw::AddressSource::Wide)) << sim::SmramSourceName(range.source);
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, SmramMapAgreementTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
