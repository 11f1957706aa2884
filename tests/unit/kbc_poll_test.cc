// The keyboard controller's status waits, a status read and a stall on the
// PM timer after each that does not match: on the native engine and on the
// image engine, which performs a call of the image's cpu::IoPoll8Stalled as
// the machine's poll, a wait on a status that stays as it is is accounted at
// once. What the machine shows after the pointing-device identification
// (the modeled time, the status and timer reads, the bytes the controller
// took, the mailbox's answer) is the same as read by read: with a trace
// sink watching every access, and on the image engine without the link map,
// where the image's own loop reads one port at a time.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "sim/devices/kbc_regs.h"
#include "sim/devices/pci_regs.h"
#include "sim/knobs.h"
#include "unit/booted_machine.h"
#include "unit/read_by_read.h"

namespace {

constexpr uint16_t kPmTimer = 0x1808;
constexpr unsigned kIdentifyResult = 794;

struct KbcCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;
  uint16_t pm_block = 0;  // where the OS moves the PM block (0: left at power-on's)
};

const KbcCase kKbcCases[] = {
    {"Present", {}},
    {"DeviceAbsent", {{"ps2.present", "off"}}},
    {"InputNeverTaken", {{"kbc.stuck-ibf", "on"}}},
    {"OutputNeverReported", {{"kbc.obf-never", "on"}}},
    {"AbsentOnAStuckTimer", {{"ps2.present", "off"}, {"pm.timer-stuck", "0x123456"}}},
    {"AbsentOnATimerAtItsTop", {{"ps2.present", "off"}, {"pm.timer-stuck", "0xFFFFFF"}}},
    {"LateAcknowledge", {{"ps2.ack-from-attempt", "3"}}},
    // Port 0x1808 no longer decoded: every stall ends at its first reading.
    {"AbsentWithThePmBlockMoved", {{"ps2.present", "off"}}, 0x1C00},
};

struct Seen {
  uint64_t smi_ns, status_reads, timer_reads, accesses;
  size_t kbc_bytes;
  uint8_t result;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "smi " << s.smi_ns << " ns, " << s.status_reads << " status reads, " << s.timer_reads << " timer reads, "
           << s.accesses << " accesses, " << s.kbc_bytes << " controller bytes, result 0x" << std::hex << +s.result;
}

Seen Identify(const std::string& engine, const KbcCase& c, bool traced) {
  BootedMachine b(engine);
  for (const auto& [key, value] : c.knobs) EXPECT_EQ(sim::SetKnob(b.m, key, value), "") << key;
  if (c.pm_block != 0) b.m.ExternalMemWrite(sim::kAcpiBaseAddress, c.pm_block | 1, 2);
  // The machine starts half a tick before a timer edge, not on one.
  b.m.clock().Advance(123);
  uint64_t traced_events = 0;
  if (traced) b.m.SetTraceSink([&](const sim::TraceEvent&) { ++traced_events; });
  b.m.ClearLogs();
  size_t records = b.m.smi_records().size();
  b.Smi(0xFE);
  EXPECT_EQ(b.m.smi_records().size(), records + 1);
  const sim::SmiRecord& smi = b.m.smi_records().back();
  Seen s{smi.end_ns - smi.start_ns,
         b.m.CountOf(sim::AccessKind::IoRead, sim::kKbcCommandPort),
         b.m.CountOf(sim::AccessKind::IoRead, kPmTimer),
         smi.accesses,
         b.m.dev().kbc.log.size(),
         b.mbox(kIdentifyResult)};
  if (traced) {
    EXPECT_EQ(traced_events, s.accesses);
  }
  // Undecoded, the port ends each stall at its one reading.
  if (c.pm_block != 0) {
    EXPECT_LE(s.timer_reads, s.status_reads);
  }
  if (c.pm_block != 0) {
    EXPECT_GE(s.timer_reads, 0x10000u);
  }
  return s;
}

class KbcPolls : public ::testing::TestWithParam<KbcCase> {};

TEST_P(KbcPolls, ReadAsOneRunOrReadByReadTheMachineShowsTheSame) {
  ExpectTheSameReadByRead(
      [this](const std::string& engine, bool traced) { return Identify(engine, GetParam(), traced); });
}

INSTANTIATE_TEST_SUITE_P(Kbc, KbcPolls, ::testing::ValuesIn(kKbcCases),
                         [](const ::testing::TestParamInfo<KbcCase>& i) { return std::string(i.param.name); });

// A wait that times out reads the status 65,536 times, each read followed
// by a stall of at least 15 us on a counting timer, and runs fewer of the
// image's instructions than it makes reads.
TEST(KbcPolls, AWaitThatTimesOutReadsItsFullBoundWithoutEmulatingTheLoop) {
  BootedMachine b("image");
  ASSERT_TRUE(b.image);
  EXPECT_EQ(sim::SetKnob(b.m, "ps2.present", "off"), "");
  b.image->set_count_instructions(true);
  b.image->clear_call_stats();
  b.m.ClearLogs();
  b.Smi(0xFE);
  uint64_t instructions = 0;
  for (const emu::CallStat& s : b.image->call_stats()) instructions += s.instructions;
  uint64_t status = b.m.CountOf(sim::AccessKind::IoRead, sim::kKbcCommandPort);
  uint64_t timer = b.m.CountOf(sim::AccessKind::IoRead, kPmTimer);
  EXPECT_GE(status, 0x10000u);
  EXPECT_GE(timer, status * 15);
  EXPECT_LT(instructions, (status + timer) / 1000);
}

// Only the status port reads the same until a write: a read of the data
// port takes the byte it answers, so a poll of it reads byte after byte and
// ends on the one it waits for.
TEST(KbcPolls, APollOfTheDataPortTakesEachByteItReads) {
  sim::Machine m(sim::DefaultMachineConfig());
  m.dev().kbc.output = {0xAA, 0x00, 0x55};
  EXPECT_TRUE(m.DriverIoPollStalled(sim::kKbcDataPort, 0xFF, 0x00, 4, kPmTimer, 53));
  EXPECT_EQ(m.CountOf(sim::AccessKind::IoRead, sim::kKbcDataPort), 2u);
  EXPECT_EQ(m.dev().kbc.output, std::deque<uint8_t>{0x55});
}

}  // namespace
