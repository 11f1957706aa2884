// Busy-wait delays on the PM timer and the refresh toggle, and the
// keyboard-controller status waits, observed through the ports they read
// and the modeled time they take.
#include <cstdint>
#include <vector>

#include "hw/timing.h"
#include "unit/machine_fixture.h"

namespace {

using sim::AccessKind;

constexpr uint16_t kPmTimer = 0x1808;

// First modeled instant at which the PM timer reads `ticks`.
uint64_t NsAtTicks(uint32_t ticks) {
  uint64_t ns = (static_cast<uint64_t>(ticks) * 1'000'000'000ull + sim::kPmTimerHz - 1) / sim::kPmTimerHz;
  while (ns > 0 && sim::PmTimerTicksAt(ns - 1) == ticks) --ns;
  while (sim::PmTimerTicksAt(ns) != ticks) ++ns;
  return ns;
}

// Unwrapped PM timer ticks at a modeled instant.
uint64_t TicksAt(uint64_t ns) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * sim::kPmTimerHz / 1'000'000'000u);
}

class TimingTest : public MachineTest {
 protected:
  TimingTest() { Attach(); }

  // Records every value the driver reads from one port.
  void CaptureReads(uint16_t port) {
    m.SetTraceSink([this, port](const sim::TraceEvent& e) {
      if (e.kind == AccessKind::IoRead && e.address == port) readings.push_back(static_cast<uint32_t>(e.value));
    });
  }

  std::vector<uint32_t> readings;
};

TEST_F(TimingTest, StallZeroReadsNoPort) {
  uint64_t before = m.clock().now_ns();
  hw::Stall(0);
  EXPECT_EQ(count(AccessKind::IoRead, kPmTimer), 0u);
  EXPECT_EQ(m.driver_accesses(), 0u);
  EXPECT_EQ(m.clock().now_ns(), before);
}

// Start 0xFFFFF0, 9 us: 32 ticks, target 0x1000011. The wait needs one
// reading not above its predecessor (the wrap), then a reading >= 0x11.
TEST_F(TimingTest, StallAcrossTheWrapWaitsForTheWrapThenTheLowTarget) {
  m.clock().Set(NsAtTicks(0xFFFFF0));
  CaptureReads(kPmTimer);
  hw::Stall(9);
  ASSERT_GE(readings.size(), 3u);
  EXPECT_EQ(readings.front(), 0xFFFFF0u);
  size_t wraps = 0;
  for (size_t i = 1; i < readings.size(); ++i)
    if (readings[i] <= readings[i - 1]) ++wraps;
  EXPECT_EQ(wraps, 1u);
  // Every reading before the last is short of the target; the last reaches it.
  for (size_t i = 1; i + 1 < readings.size(); ++i)
    EXPECT_TRUE(readings[i] >= 0xFFFFF0u || readings[i] < 0x11u) << "reading " << i << " = " << readings[i];
  EXPECT_GE(readings.back(), 0x11u);
  EXPECT_LT(readings.back(), 0xFFFFF0u);
  EXPECT_EQ(count(AccessKind::IoRead, kPmTimer), readings.size());
}

// Two equal consecutive readings count as a wrap: with the timer frozen at
// 0xFFFFF0 the second reading ends the wrap phase and 0xFFFFF0 >= 0x11.
TEST_F(TimingTest, StallCountsAnEqualReadingAsAWrap) {
  m.dev().pm.timer_stuck = true;
  m.dev().pm.timer_stuck_value = 0xFFFFF0;
  hw::Stall(9);
  EXPECT_EQ(count(AccessKind::IoRead, kPmTimer), 2u);
}

// Target 0xFFFFFF without a pending wrap: the counter runs past the top
// between two readings, and the wrap ends the wait instead of a further lap.
TEST_F(TimingTest, StallEndsWhenTheCounterWrapsPastATopTarget) {
  m.clock().Set(NsAtTicks(0xFFFFFB));
  CaptureReads(kPmTimer);
  hw::Stall(1);  // 3 ticks, target start + 4 = 0xFFFFFF
  ASSERT_FALSE(readings.empty());
  EXPECT_EQ(readings.front(), 0xFFFFFBu);
  EXPECT_LT(readings.back(), 0xFFFFFBu);  // the reading after the wrap ended it
  EXPECT_LE(readings.size(), 3u);
}

// A long stall spans several laps of the 24-bit counter and still ends at
// the first reading at or past start + us x 3.58 + 1 ticks.
TEST_F(TimingTest, StallOverSeveralWrapsEndsAtTheFirstReadingPastTheTarget) {
  struct Case {
    uint32_t start_ticks;
    uint64_t us;
  };
  const Case cases[] = {{0, 10'000'000}, {0xFFF000, 4'000'000}, {0x123456, 14'100'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.us);
    m.PowerOn();
    Attach();
    m.config().costs.ns[static_cast<int>(sim::CostClass::ChipsetIo)] = 1'000'000;  // 1 ms per timer read
    uint64_t t0 = NsAtTicks(c.start_ticks);
    m.clock().Set(t0);
    hw::Stall(c.us);
    uint64_t target = TicksAt(t0) + c.us * 358 / 100 + 1;
    uint64_t reads = count(AccessKind::IoRead, kPmTimer);
    ASSERT_GT(reads, 1u);
    uint64_t last_read_at = t0 + (reads - 1) * 1'000'000;  // a reading is taken before its cost elapses
    EXPECT_GE(TicksAt(last_read_at), target);
    EXPECT_LT(TicksAt(last_read_at - 1'000'000), target);
  }
  m.config().costs = sim::CostModel{};
}

// A timer that does not count: every stall returns. One read per tick of
// the wait plus three is all it takes (56 for Stall(15)), unless the wait
// needs a wrap first: the stuck reading then counts as the wrap, and a
// reading at or above the low target ends the wait. A reading above 24 bits
// (a port that decodes nothing reads all ones) is no timer: one read.
TEST_F(TimingTest, StallOnAStuckTimerReturnsAfterItsReadBound) {
  struct Case {
    uint32_t stuck;
    uint64_t us;
    uint64_t reads;
  };
  const Case cases[] = {
      {0, 1, 6},          {0, 15, 56},        {0, 1000, 3583},        {0, 1'000'000, 3'580'003},
      {5, 1, 6},          {5, 15, 56},        {5, 1000, 3583},        {5, 1'000'000, 3'580'003},
      {0x7FFFFF, 1, 6},   {0x7FFFFF, 15, 56}, {0x7FFFFF, 1000, 3583}, {0x7FFFFF, 1'000'000, 3'580'003},
      {0xFFFFF0, 1, 6},   {0xFFFFF0, 15, 2},  {0xFFFFF0, 1000, 2},    {0xFFFFF0, 1'000'000, 2},
      {0x1000000, 15, 1}, {0xFFFFFFFF, 1, 1}, {0xFFFFFFFF, 15, 1},    {0xFFFFFFFF, 1'000'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stuck at 0x" << std::hex << c.stuck << std::dec << ", " << c.us << " us");
    m.ClearLogs();
    m.dev().pm.timer_stuck = true;
    m.dev().pm.timer_stuck_value = c.stuck;
    uint64_t before = m.clock().now_ns();
    hw::Stall(c.us);
    EXPECT_EQ(count(AccessKind::IoRead, kPmTimer), c.reads);
    // No more than a few times the stall asked for.
    EXPECT_LE(m.clock().now_ns() - before, (4 * c.us + 3) * 1000);
  }
}

// The PM block moved away part-way through a stall that waits for wraps:
// the first reading above 24 bits ends it.
TEST_F(TimingTest, StallEndsOnTheFirstReadingNoTimerGives) {
  m.clock().Set(NsAtTicks(0xFFFFF0));
  uint64_t timer_reads = 0;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.kind != AccessKind::IoRead || e.address != kPmTimer || ++timer_reads != 3) return;
    m.dev().pm.timer_stuck = true;
    m.dev().pm.timer_stuck_value = 0xFFFFFFFF;
  });
  hw::Stall(10'000'000);  // two wraps past the start
  m.SetTraceSink(nullptr);
  EXPECT_EQ(count(AccessKind::IoRead, kPmTimer), 4u);
}

TEST_F(TimingTest, RefreshDelayZeroReadsNothing) {
  hw::RefreshDelay(0);
  EXPECT_EQ(count(AccessKind::IoRead, 0x61), 0u);
}

// A stuck toggle: each of the 67 changes per pass gives up after 255 reads.
TEST_F(TimingTest, RefreshDelayWithAStuckToggleIsBoundedByReads) {
  const struct {
    uint8_t n;
    uint64_t reads;
  } cases[] = {{1, 67 * 255}, {2, 2 * 67 * 255}, {255, 255ull * 67 * 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.n));
    m.ClearLogs();
    m.dev().sysctl.toggle_stuck = true;
    hw::RefreshDelay(c.n);
    EXPECT_EQ(count(AccessKind::IoRead, 0x61), c.reads);
  }
}

// A running toggle flips every 15 us: n passes of 67 changes take about n ms.
TEST_F(TimingTest, RefreshDelayFollowsTheToggleAcrossPasses) {
  for (uint8_t n : {1, 2, 10}) {
    SCOPED_TRACE(static_cast<int>(n));
    m.PowerOn();
    Attach();
    hw::RefreshDelay(n);
    uint64_t changes = 67ull * n;
    // The reference state is carried across passes, so no pass waits for a
    // change that already happened; each change is seen within one read.
    EXPECT_GE(m.clock().now_ns(), changes * sim::kRefreshHalfPeriodNs);
    EXPECT_LE(m.clock().now_ns(), changes * sim::kRefreshHalfPeriodNs + 1000);
  }
}

struct KbcWaitCase {
  const char* name;
  EFI_STATUS (*wait)(uint16_t);
  void (*fault)(sim::KbcState&);
};

class KbcWaitTimeout : public ::testing::WithParamInterface<KbcWaitCase>, public TimingTest {};

// 65,536 status reads, each followed by Stall(15), then EFI_DEVICE_ERROR.
TEST_P(KbcWaitTimeout, GivesUpAfter65536ReadsEachFollowedByAStall) {
  GetParam().fault(m.dev().kbc);
  uint64_t kbc_reads = 0, stalls = 0;
  bool stall_pending = false;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.kind != AccessKind::IoRead) return;
    if (e.address == 0x64) {
      if (stall_pending) ADD_FAILURE() << "status read " << kbc_reads << " not followed by a stall";
      ++kbc_reads;
      stall_pending = true;
    } else if (e.address == kPmTimer && stall_pending) {
      ++stalls;
      stall_pending = false;
    }
  });
  EXPECT_EQ(GetParam().wait(0x64), EFI_DEVICE_ERROR);
  m.SetTraceSink(nullptr);
  EXPECT_EQ(kbc_reads, 65536u);
  EXPECT_EQ(stalls, 65536u);
  EXPECT_EQ(count(AccessKind::IoRead, 0x64), 65536u);
  // Each stall waits at least 15 us: about one modeled second in all.
  EXPECT_GE(m.clock().now_ns(), 65536ull * 16'000);
  EXPECT_LT(m.clock().now_ns(), 65536ull * 20'000);
}

INSTANTIATE_TEST_SUITE_P(Waits, KbcWaitTimeout,
                         ::testing::Values(KbcWaitCase{"InputEmpty", hw::KbcWaitInputEmpty,
                                                       [](sim::KbcState& k) { k.faults.stuck_ibf = true; }},
                                           KbcWaitCase{"OutputFull", hw::KbcWaitOutputFull, [](sim::KbcState&) {}},
                                           KbcWaitCase{"OutputFullNeverReported", hw::KbcWaitOutputFull,
                                                       [](sim::KbcState& k) {
                                                         k.output.push_back(0xFA);
                                                         k.faults.obf_never = true;
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimingTest, KbcWaitsSucceedOnTheFirstReadWithoutStalling) {
  m.dev().kbc.output.push_back(0xFA);
  EXPECT_EQ(hw::KbcWaitOutputFull(0x64), EFI_SUCCESS);
  EXPECT_EQ(hw::KbcWaitInputEmpty(0x64), EFI_SUCCESS);
  EXPECT_EQ(count(AccessKind::IoRead, 0x64), 2u);
  EXPECT_EQ(count(AccessKind::IoRead, kPmTimer), 0u);
  EXPECT_EQ(m.dev().kbc.output.size(), 1u);  // the status waits do not take the byte
}

}  // namespace
