// The one SMRAM check every address from outside SMM passes: what start-up
// learns from the SMRR pair and the SMM access service (present, absent,
// failing, with answers it cannot use), and how the check treats ranges of
// any size against what it learnt.
#include <string>
#include <vector>

#include "hw/smram_check.h"
#include "sim/devices/msr_regs.h"
#include "sim/knobs.h"
#include "unit/machine_fixture.h"

namespace {

using hw::AddressSource;

struct Range {
  const char* name;
  uint64_t address, length;
  AddressSource source;
  bool usable;  // when SMRAM is 0x02000000..0x03FFFFFF plus the legacy segment
};

// Against the default machine's SMRAM, 0x02000000..0x03FFFFFF, and the
// legacy segment.
const Range kRanges[] = {
    {"Inside", 0x02001000, 0x10, AddressSource::Wide, false},
    {"Inside64K", 0x02800000, 0x10000, AddressSource::Wide, false},
    {"FirstByte", 0x02000000, 1, AddressSource::Wide, false},
    {"LastByte", 0x03FFFFFF, 1, AddressSource::Wide, false},
    {"StraddlesStart", 0x01FFFFFF, 2, AddressSource::Wide, false},
    {"StraddlesStart64K", 0x01FF8000, 0x10000, AddressSource::Wide, false},
    {"StraddlesEnd", 0x03FFFFFF, 2, AddressSource::Wide, false},
    {"StraddlesEnd64K", 0x03FF8001, 0x10000, AddressSource::Wide, false},
    {"CoversAll", 0x01000000, 0x04000000, AddressSource::Wide, false},
    {"JustBelow64K", 0x01FF0000, 0x10000, AddressSource::Wide, true},
    {"JustAbove64K", 0x04000000, 0x10000, AddressSource::Wide, true},
    {"LargeBelow", 0x00100000, 0x01F00000, AddressSource::Wide, true},
    {"Wraps", 0xFFFFFFFFFFFFF000, 0x2000, AddressSource::Wide, false},
    {"WrapsOverSmram", 0xFFFFFFFFFFFFFFFF, 0x02000002, AddressSource::Wide, false},
    {"EndsAtTop", 0xFFFFFFFFFFFF0000, 0x10000, AddressSource::Wide, true},
    {"Empty", 0x10000000, 0, AddressSource::Wide, false},
    {"LegacySegment", sim::kLegacySmramFirst + 0x10000, 0x100, AddressSource::Wide, false},
    {"StraddlesLegacyStart", sim::kLegacySmramFirst - 1, 2, AddressSource::Wide, false},
    {"JustBelowLegacy", sim::kLegacySmramFirst - 0x10000, 0x10000, AddressSource::Wide, true},
    {"JustAboveLegacy", sim::kLegacySmramLast + 1, 0x10000, AddressSource::Wide, true},
    {"Field32EndsAt4G", 0xFFFF0000, 0x10000, AddressSource::Field32, true},
    {"Field32Past4G", 0xFFFF0001, 0x10000, AddressSource::Field32, false},
    {"Field32Above4G", 0x100000000, 1, AddressSource::Field32, false},
    {"WidePast4G", 0xFFFF0001, 0x10000, AddressSource::Wide, true},
};

struct Source {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;  // set before power-on
  bool known;                                              // false: every range is refused
};

// Each source of SMRAM alone reports the default range; without either, or
// with an answer of the service that cannot be recorded whole, none is known.
const Source kSources[] = {
    {"SmrrAndService", {}, true},
    {"SmrrOnly", {{"service.smm-access", "absent"}}, true},
    {"SmrrServiceFailing", {{"service.smm-access", "failing"}}, true},
    {"SmrrServiceEmpty", {{"smm-access.map", "none"}}, true},
    {"ServiceOnly", {{"msr.0x1f3", "0xfe000000"}}, true},
    {"ServiceOnlyNoSmrrPair", {{"msr.0xfe", "0x050a"}}, true},
    {"ServiceFourRegions",
     {{"msr.0x1f3", "0xfe000000"},
      {"smm-access.map", "0x02000000+0x800000,0x02800000+0x800000,0x03000000+0x800000,0x03800000+0x800000"}},
     true},
    {"NeitherServiceAbsent", {{"msr.0x1f3", "0xfe000000"}, {"service.smm-access", "absent"}}, false},
    {"NeitherServiceFailing", {{"msr.0x1f3", "0xfe000000"}, {"service.smm-access", "failing"}}, false},
    {"NeitherServiceEmpty", {{"msr.0x1f3", "0xfe000000"}, {"smm-access.map", "none"}}, false},
    {"NeitherZeroSizedRegion", {{"msr.0x1f3", "0xfe000000"}, {"smm-access.map", "0x02000000+0"}}, false},
    {"MapTooLong",
     {{"smm-access.map", "0x02000000+0x1000,0x30000000+0x1000,0x40000000+0x1000,0x50000000+0x1000,0x60000000+0x1000"}},
     false},
    {"SizeNotWholeDescriptors", {{"smm-access.reported-size", "40"}}, false},
    {"SizeBeyondBuffer", {{"smm-access.reported-size", "160"}}, false},
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

sim::MachineConfig Configured(const Source& s) { return DefaultMachineWith(s.knobs); }

class SmramSourceTest : public ::testing::WithParamInterface<Source>, public MachineTest {
 protected:
  SmramSourceTest() : MachineTest(Configured(GetParam())) {}
};

TEST_P(SmramSourceTest, EveryRangeAgainstWhatStartUpLearnt) {
  const Source& s = GetParam();
  sim::BootReport r = Boot();
  // However the service answers, start-up goes on and registers the dispatcher.
  ASSERT_TRUE(r.inner_ran);
  EXPECT_EQ(r.inner_status, EFI_SUCCESS);
  EXPECT_EQ(m.sw_smi_handlers().size(), 1u);
  m.ClearLogs();
  Attach();
  for (const Range& range : kRanges)
    EXPECT_EQ(hw::RangeUsable(range.address, range.length, range.source), s.known && range.usable) << range.name;
  // Everything was learnt at start-up: the check itself reads no MSR.
  EXPECT_EQ(count(sim::AccessKind::MsrRead, 0x1F3), 0u);
  EXPECT_EQ(count(sim::AccessKind::MsrRead, 0xFE), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, SmramSourceTest, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

struct Probe {
  uint64_t address, length;
  bool usable;
};

struct MapCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;
  std::vector<Probe> probes;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class SmramMapTest : public ::testing::TestWithParam<MapCase> {};

// Every range a source reports counts, whichever source and wherever it lies.
TEST_P(SmramMapTest, EveryReportedRangeCounts) {
  const MapCase& c = GetParam();
  Source s{c.name, c.knobs, true};
  sim::NativeEngine engine;
  sim::Machine m(Configured(s));
  m.SetEngine(&engine);
  ASSERT_EQ(m.Boot().inner_status, EFI_SUCCESS);
  sim::AttachCpu(m);
  for (const Probe& p : c.probes)
    EXPECT_EQ(hw::RangeUsable(p.address, p.length, AddressSource::Wide), p.usable)
        << std::hex << "0x" << p.address << " + 0x" << p.length;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, SmramMapTest,
    ::testing::Values(
        // SMRR at an 8 MB TSEG, the service at the default range: both are SMRAM.
        MapCase{"SmrrAndServiceApart",
                {{"msr.0x1f2", "0x7f800006"}, {"msr.0x1f3", "0xff800800"}},
                {{0x7F800000, 1, false},
                 {0x7FFFFFFF, 1, false},
                 {0x7F7F0000, 0x10000, true},
                 {0x02000000, 1, false},
                 {0x04000000, 0x10000, true},
                 {0x10000000, 0x10000, true}}},
        // A region the processor sees at another address: both addresses are SMRAM.
        MapCase{"ProcessorAddressDiffers",
                {{"msr.0x1f3", "0xfe000000"}, {"smm-access.map", "0x000A0000+0x20000@0xFEDA0000"}},
                {{0xFEDA0000, 1, false},
                 {0xFEDBFFFF, 1, false},
                 {0xFEDC0000, 0x10000, true},
                 {0xFED90000, 0x10000, true},
                 {sim::kLegacySmramFirst, 1, false},
                 {0x02000000, 0x10000, true}}},
        // A region that would run past the top of the address space ends there.
        MapCase{"RegionWrapsToTop",
                {{"msr.0x1f3", "0xfe000000"}, {"smm-access.map", "0xFFFFFFFF00000000+0x200000000"}},
                {{0xFFFFFFFF00000000, 1, false},
                 {0xFFFFFFFFFFFFFFFF, 1, false},
                 {0xFFFFFFFEFFFF0000, 0x10000, true},
                 {0x00000000, 0x10000, true}}},
        // SMRR with a 4 KB range: the range is exactly its page.
        MapCase{"SmrrOnePage",
                {{"msr.0x1f2", "0x10001006"}, {"msr.0x1f3", "0xfffff800"}, {"service.smm-access", "absent"}},
                {{0x10001000, 0x1000, false},
                 {0x10000000, 0x1000, true},
                 {0x10002000, 0x10000, true},
                 {0x10000FFF, 2, false},
                 {0x10001FFF, 2, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
