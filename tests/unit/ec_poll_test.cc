// The EC's status polls: a run of reads of a steady status is accounted at
// once, on the native engine and on the image engine, which performs a call
// of the image's cpu::IoPoll8 as the machine's poll. What the machine shows
// after a boot whose EC is slow or silent (the modeled time, the status
// reads, the bytes the EC took) is the same as read by read: on either
// engine with a trace sink watching every access, and on the image engine
// without the image's link map, where the image's own code polls one read
// at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/devices/ec_regs.h"
#include "sim/knobs.h"
#include "unit/booted_machine.h"
#include "unit/read_by_read.h"

namespace {

struct EcCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;
};

const EcCase kEcCases[] = {
    {"Prompt", {}},
    {"AnswerNever", {{"ec.obf-never", "on"}}},
    {"InputNeverEmpties", {{"ec.stuck-ibf", "on"}}},
    {"SlowAnswer", {{"ec.obf-delay-ns", "1234567"}}},
    {"SlowInput", {{"ec.ibf-delay-ns", "250001"}}},
    {"BothSlow", {{"ec.ibf-delay-ns", "99999"}, {"ec.obf-delay-ns", "7000003"}}},
};

struct Seen {
  uint64_t boot_ns, status_reads, data_reads, accesses;
  size_t ec_bytes;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "boot " << s.boot_ns << " ns, " << s.status_reads << " status reads, " << s.data_reads << " data reads, "
           << s.accesses << " accesses, " << s.ec_bytes << " EC bytes";
}

Seen Reboot(const std::string& engine, const EcCase& c, bool traced) {
  BootedMachine b(engine);
  for (const auto& [key, value] : c.knobs) EXPECT_EQ(sim::SetKnob(b.m, key, value), "") << key;
  uint64_t traced_events = 0;
  if (traced) b.m.SetTraceSink([&](const sim::TraceEvent&) { ++traced_events; });
  sim::BootReport r = b.m.Reboot();
  EXPECT_EQ(r.outer_status, 0u);
  const sim::SmiRecord& boot = b.m.smi_records().front();
  Seen s{boot.end_ns - boot.start_ns, b.m.CountOf(sim::AccessKind::IoRead, sim::kEcPortPairs[0].command),
         b.m.CountOf(sim::AccessKind::IoRead, sim::kEcPortPairs[0].data), boot.accesses, b.m.dev().ec.log.size()};
  if (traced) {
    EXPECT_EQ(traced_events, s.accesses);
  }
  return s;
}

class EcPolls : public ::testing::TestWithParam<EcCase> {};

TEST_P(EcPolls, ReadAsOneRunOrReadByReadTheMachineShowsTheSame) {
  ExpectTheSameReadByRead(
      [this](const std::string& engine, bool traced) { return Reboot(engine, GetParam(), traced); });
}

INSTANTIATE_TEST_SUITE_P(Ec, EcPolls, ::testing::ValuesIn(kEcCases),
                         [](const ::testing::TestParamInfo<EcCase>& i) { return std::string(i.param.name); });

// The image engine performs a call of cpu::IoPoll8 as one poll of the
// machine: a boot whose EC never answers runs fewer of the image's
// instructions than it reads the EC's status. Without the link map the
// image's own loop runs, several instructions a read.
TEST(EcPolls, TheImageEnginePollsWithoutEmulatingTheLoop) {
  for (const std::string engine : {"image", "image-without-map"}) {
    BootedMachine b(engine);
    ASSERT_TRUE(b.image);
    EXPECT_EQ(sim::SetKnob(b.m, "ec.obf-never", "on"), "");
    b.image->set_count_instructions(true);
    b.image->clear_call_stats();
    b.m.Reboot();
    uint64_t instructions = 0;
    for (const emu::CallStat& s : b.image->call_stats()) instructions += s.instructions;
    uint64_t reads = b.m.CountOf(sim::AccessKind::IoRead, sim::kEcPortPairs[0].command);
    EXPECT_GE(reads, 2u * 0xFFFFFF) << engine;
    if (engine == "image")
      EXPECT_LT(instructions, reads / 1000) << engine;
    else
      EXPECT_GT(instructions, 4 * reads) << engine;
  }
}

// A silent EC: every wait for its answer reads the status its full bound.
TEST(EcPolls, AnAnswerThatNeverComesIsWaitedForItsFullBound) {
  Seen s = Reboot("native", kEcCases[1], false);
  EXPECT_EQ(s.status_reads % 0xFFFFFF, 33554449u % 0xFFFFFF);
  EXPECT_GE(s.status_reads, 2u * 0xFFFFFF);
}

}  // namespace
