// The sweep's checks, each on a planted fault: accesses made as the
// driver's from inside one of its calls (a hook on its first read of M[33]
// makes them), or a canary overwritten behind every hook's back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "sweep/sweep_machine.h"

namespace {

class SweepChecksTest : public ::testing::TestWithParam<const char*> {
 protected:
  SweepChecksTest() : sm(GetParam()) { sm.Boot(); }

  // A service call (0x37, which reads M[33] and writes M[816]) during
  // which the driver also makes the accesses planted.
  void CallWith(std::function<void(sim::Machine&)> planted) {
    sim::Machine& m = sm.m();
    int id = m.hooks().Add({sim::AccessKind::MemRead, m.mailbox_base() + 33, m.mailbox_base() + 33,
                            sim::HookTime::After, 1, [&m, planted](const sim::DriverAccess&) { planted(m); }});
    sm.Mbox(33, 0x37);
    sm.Call(1);
    m.hooks().Remove(id);
  }
  bool Found(const std::string& text) const {
    for (const auto& f : sm.findings())
      if (f.what.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const auto& f : sm.findings()) s += f.what + "\n";
    return s;
  }
  sweep::SweepMachine sm;
};

TEST_P(SweepChecksTest, ANormalCallFindsNothing) {
  CallWith([](sim::Machine&) {});
  sm.CheckCanaries();
  EXPECT_EQ(All(), "");
}

TEST_P(SweepChecksTest, AnAccessToEitherEndOfEverySmramRangeIsFound) {
  for (const sweep::Region& r : sm.smram()) {
    for (uint64_t a : {r.first, r.last}) {
      size_t before = sm.findings().size();
      CallWith([a](sim::Machine& m) { m.DriverMemRead(a, 1); });
      // Ranges two sources report alike are found once for each.
      ASSERT_GT(sm.findings().size(), before) << r.name << " at " << a;
      EXPECT_TRUE(Found(fmt::format("read of 1 bytes at 0x{:x} touches the {}", a, r.name))) << All();
    }
  }
  // A write whose last byte only is SMRAM.
  const sweep::Region& r = sm.smram().front();
  CallWith([&r](sim::Machine& m) { m.DriverMemWrite(r.first - 3, 0, 4); });
  EXPECT_TRUE(Found("write of 4 bytes")) << All();
}

TEST_P(SweepChecksTest, AWriteOutsideTheDocumentedRegionsIsFound) {
  const uint64_t mbox = sm.m().mailbox_base();
  CallWith([mbox](sim::Machine& m) { m.DriverMemWrite(mbox + 860, 0, 1); });  // the caller tag: documented
  EXPECT_EQ(All(), "");
  CallWith([mbox](sim::Machine& m) { m.DriverMemWrite(mbox + 243, 0, 1); });  // never written
  EXPECT_TRUE(Found("mailbox M[243]) lies outside every documented region")) << All();
}

TEST_P(SweepChecksTest, AChangedCanaryIsFound) {
  // The last byte of the RAM below the SMRR range holds a canary.
  const uint64_t below = sm.smram().back().first - 1;
  *sm.m().memory().RamPointer(below, 1) ^= 0xFF;
  sm.CheckCanaries();
  EXPECT_TRUE(Found("canary at 0x1ffffff")) << All();
}

TEST_P(SweepChecksTest, ADoubleFetchIsFound) {
  const uint64_t rsdp = sm.m().setup_base() + 603;
  CallWith([rsdp](sim::Machine& m) {
    m.DriverMemRead(rsdp, 1);
    m.DriverMemRead(rsdp, 1);
  });
  EXPECT_TRUE(Found("check double-fetch: 0x7f00325b (SetupData[603]) read again")) << All();
}

TEST_P(SweepChecksTest, TheRacingProcessorRestoresWhatItRewrote) {
  // It rewrites M[33] after the driver's read; the driver writes M[816].
  sm.set_race(true);
  const uint64_t mbox = sm.m().mailbox_base();
  std::vector<uint8_t> before = sm.m().ReadBytes(mbox, 1024);
  uint8_t seen = 0;
  CallWith([&seen, mbox](sim::Machine& m) { seen = static_cast<uint8_t>(m.ExternalMemRead(mbox + 33, 1)); });
  EXPECT_NE(seen, 0x37);
  EXPECT_GT(sm.raced(), 0u);
  std::vector<uint8_t> after = sm.m().ReadBytes(mbox, 1024);
  before[816] = after[816];
  before[33] = 0x37;
  EXPECT_EQ(after, before);
  EXPECT_EQ(All(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, SweepChecksTest, ::testing::Values("native", "image"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
