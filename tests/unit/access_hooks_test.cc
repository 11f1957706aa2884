// Hooks on the driver's accesses, on both engines: a hook before a read
// decides what the driver reads, one after it sees the value read, the Nth
// of a range runs on that access alone, write, port and MSR accesses are
// offered too, and a hook may remove itself.
#include <gtest/gtest.h>

#include <vector>

#include "unit/booted_machine.h"

namespace {

class AccessHooksTest : public ::testing::TestWithParam<const char*> {
 protected:
  AccessHooksTest() : b(GetParam()) {}
  int Hook(sim::AccessKind kind, uint64_t first, uint64_t last, sim::HookTime when, uint64_t nth,
           std::function<void(const sim::DriverAccess&)> fn) {
    return b.m.hooks().Add({kind, first, last, when, nth, std::move(fn)});
  }
  BootedMachine b;
};

TEST_P(AccessHooksTest, AHookBeforeAReadDecidesWhatTheDriverReads) {
  // M[32] holds no command; the hook makes the dispatcher's read of it see
  // 0x1F, the capability query, which completes with M[34] = 1.
  b.set_mbox(32, {0x55});
  b.set_mbox(34, {0x00});
  Hook(sim::AccessKind::MemRead, b.mbox_at(32), b.mbox_at(32), sim::HookTime::Before, 1,
       [&](const sim::DriverAccess&) { b.m.WriteBytes(b.mbox_at(32), {0x1F}); });
  EXPECT_EQ(b.Call(2), 1);
  EXPECT_EQ(b.mbox(32), 0x00);
  EXPECT_EQ(b.mbox(34), 0x01);
}

TEST_P(AccessHooksTest, TheNthHookRunsOnItsAccessAloneAndSeesTheValueRead) {
  // The EC pass-through reads M[34] twice: the dispatcher's copy, then the
  // handler's parameter. Both see 0x42 (the EC write form: M[36] = 0).
  b.set_mbox(32, {0x01, 0x00, 0x42, 0x8A, 0x00, 0x00});
  std::vector<uint64_t> seen;
  uint64_t every = 0;
  Hook(sim::AccessKind::MemRead, b.mbox_at(34), b.mbox_at(34), sim::HookTime::After, 0,
       [&](const sim::DriverAccess&) { ++every; });
  Hook(sim::AccessKind::MemRead, b.mbox_at(34), b.mbox_at(34), sim::HookTime::After, 2,
       [&](const sim::DriverAccess& a) { seen.push_back(a.value); });
  EXPECT_EQ(b.Call(2), 1);
  EXPECT_EQ(every, 2u);
  EXPECT_EQ(seen, std::vector<uint64_t>{0x42});
}

TEST_P(AccessHooksTest, WritesPortsAndMsrsAreOfferedAndAHookMayRemoveItself) {
  std::vector<uint64_t> written, ports, msrs;
  int id = 0;
  id = Hook(sim::AccessKind::MemWrite, b.mbox_at(32), b.mbox_at(32), sim::HookTime::Before, 0,
            [&](const sim::DriverAccess& a) {
              written.push_back(a.value);
              b.m.hooks().Remove(id);
            });
  Hook(sim::AccessKind::IoRead, sim::kApmStatusPort, sim::kApmStatusPort, sim::HookTime::After, 0,
       [&](const sim::DriverAccess& a) { ports.push_back(a.value); });
  Hook(sim::AccessKind::MsrRead, 0x1A0, 0x1A0, sim::HookTime::After, 0,
       [&](const sim::DriverAccess& a) { msrs.push_back(a.value); });
  b.set_mbox(32, {0x1F});
  b.Call(2);
  b.set_mbox(32, {0x1F});
  b.Call(2);
  EXPECT_EQ(written, std::vector<uint64_t>{0x00});  // the first completion only
  b.Smi(0xFC);                                      // turbo control reads MSR 0x1A0
  EXPECT_EQ(ports, std::vector<uint64_t>{0xFC});
  EXPECT_EQ(msrs, std::vector<uint64_t>{b.m.config().devices.msrs.at(0x1A0)});
}

INSTANTIATE_TEST_SUITE_P(Engines, AccessHooksTest, ::testing::Values("native", "image"), EngineName);

}  // namespace
