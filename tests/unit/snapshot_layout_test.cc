// Copies of the address space and of the port bus: a copy restores only
// what changed while the ranges (or the port map) are still the copy's.
// Ranges or maps reached by other changes are never taken for the copy's,
// however many changes led to them: the copy is then restored whole.
#include <gtest/gtest.h>

#include "sim/address_space.h"
#include "sim/port_bus.h"

namespace {

TEST(SnapshotLayout, RangesReachedOtherwiseAreRestoredWhole) {
  sim::AddressSpace a;
  a.AddRam("low", 0, 0x1000);
  sim::AddressSpace::Copy first = a.Save();
  // The same number of changes twice, to different ranges.
  a.Clear();
  a.AddRam("low", 0, 0x1000);
  a.Write(0x10, 0xA5, 1, sim::Origin::External);
  sim::AddressSpace::Copy second = a.Save();
  a.Restore(first);
  a.Clear();
  a.AddRam("high", 0x2000, 0x2000);
  a.Restore(second);
  EXPECT_TRUE(a.IsMapped(0, 0x1000));
  EXPECT_FALSE(a.IsMapped(0x2000, 1));
  EXPECT_EQ(a.Read(0x10, 1, sim::Origin::External), 0xA5u);
}

// A copy holds the bytes of every page written, however it was written,
// and the fill elsewhere: restored whole onto other ranges it reads as the
// space it was taken from.
TEST(SnapshotLayout, ACopyRestoredWholeHoldsEveryPageWrittenAndTheFill) {
  sim::AddressSpace a;
  a.AddRam("filled", 0, 0x4000, 0xEE);
  a.AddRam("zeros", 0x10000, 0x2000);
  a.Write(0x1FFF, 0xA5, 1, sim::Origin::External);
  const uint8_t bytes[] = {1, 2, 3};
  a.WriteBytes(0x2FFF, bytes, sizeof bytes, sim::Origin::External);  // across a page boundary
  a.RamPointer(0x10000, 1)[0] = 0x5A;
  sim::AddressSpace::Copy copy = a.Save();
  a.Clear();
  a.AddRam("other", 0x8000, 0x1000);
  a.Restore(copy);
  struct Case {
    uint64_t address;
    uint32_t value;
  } cases[] = {{0x0000, 0xEE}, {0x1FFE, 0xEE},  {0x1FFF, 0xA5},  {0x2FFF, 1},     {0x3000, 2},   {0x3001, 3},
               {0x3FFF, 0xEE}, {0x10000, 0x5A}, {0x10001, 0x00}, {0x11FFF, 0x00}, {0x8000, 0xFF}};
  for (const Case& c : cases) EXPECT_EQ(a.Read(c.address, 1, sim::Origin::External), c.value) << c.address;
}

// A power-on lays the same ranges out again: a copy taken before it is
// restored page by page, a page the copy wrote and one written only since
// the power-on alike, and the rest keeps the fill.
TEST(SnapshotLayout, RangesLaidOutAgainRestoreEveryPageEitherSideWrote) {
  sim::AddressSpace a;
  auto power_on = [&] {
    a.Clear();
    a.AddRam("low", 0, 0x3000, 0xEE);
    a.AddRam("high", 0x10000, 0x1000);
  };
  power_on();
  a.Write(0x0010, 0xA5, 1, sim::Origin::External);   // page 0, in the copy
  a.Write(0x10FFF, 0x5A, 1, sim::Origin::External);  // the last byte of "high"
  sim::AddressSpace::Copy copy = a.Save();
  power_on();
  a.Write(0x1000, 0x11, 1, sim::Origin::External);  // page 1, since the power-on only
  a.Write(0x0010, 0x22, 1, sim::Origin::External);
  a.Restore(copy);
  EXPECT_EQ(a.Read(0x0010, 1, sim::Origin::External), 0xA5u);
  EXPECT_EQ(a.Read(0x1000, 1, sim::Origin::External), 0xEEu);
  EXPECT_EQ(a.Read(0x2FFF, 1, sim::Origin::External), 0xEEu);
  EXPECT_EQ(a.Read(0x10FFF, 1, sim::Origin::External), 0x5Au);
  // Restored again after writes of its own: still the copy's bytes.
  a.Write(0x1000, 0x33, 1, sim::Origin::External);
  a.Write(0x10FFF, 0x44, 1, sim::Origin::External);
  a.Restore(copy);
  EXPECT_EQ(a.Read(0x1000, 1, sim::Origin::External), 0xEEu);
  EXPECT_EQ(a.Read(0x10FFF, 1, sim::Origin::External), 0x5Au);
}

// Lookups where nothing is mapped remember the gap they fell in; RAM added
// in that gap, or ranges restored from a copy, are found at once.
TEST(SnapshotLayout, AGapLookedUpIsForgottenWhenTheRangesChange) {
  sim::AddressSpace a;
  a.AddRam("below", 0x1000, 0x1000);
  a.AddRam("above", 0x5000, 0x1000);
  sim::AddressSpace::Copy two = a.Save();
  EXPECT_EQ(a.Read(0x3000, 1, sim::Origin::External), 0xFFu);
  EXPECT_FALSE(a.IsMapped(0x4FFF, 1));
  a.AddRam("between", 0x3000, 0x1000);
  a.Write(0x3000, 0x5A, 1, sim::Origin::External);
  EXPECT_EQ(a.Read(0x3000, 1, sim::Origin::External), 0x5Au);
  EXPECT_FALSE(a.IsMapped(0x4000, 1));
  EXPECT_TRUE(a.IsMapped(0x2FFF + 1, 1));
  a.Restore(two);
  EXPECT_FALSE(a.IsMapped(0x3000, 1));
  EXPECT_TRUE(a.IsMapped(0x1FFF, 1));
  EXPECT_TRUE(a.IsMapped(0x5000, 1));
}

// Of two copies taken one after the other, the first restored after the
// second: RAM goes back to the first's bytes, those it had before the
// second was taken included.
TEST(SnapshotLayout, AnEarlierCopyRestoresWhatChangedBeforeTheLaterOne) {
  sim::AddressSpace a;
  a.AddRam("low", 0, 0x2000);
  a.Write(0x10, 0xA5, 1, sim::Origin::External);
  sim::AddressSpace::Copy first = a.Save();
  a.Write(0x10, 0x5A, 1, sim::Origin::External);
  a.Write(0x1010, 0x77, 1, sim::Origin::External);
  sim::AddressSpace::Copy second = a.Save();
  a.Restore(first);
  EXPECT_EQ(a.Read(0x10, 1, sim::Origin::External), 0xA5u);
  EXPECT_EQ(a.Read(0x1010, 1, sim::Origin::External), 0x00u);
  a.Restore(second);
  EXPECT_EQ(a.Read(0x10, 1, sim::Origin::External), 0x5Au);
  EXPECT_EQ(a.Read(0x1010, 1, sim::Origin::External), 0x77u);
}

// A device range moved since the copy (a BAR rewritten): the range goes
// back where the copy holds it and RAM to the copy's bytes.
TEST(SnapshotLayout, ADeviceMovedSinceTheCopyGoesBackWithTheRam) {
  static const sim::MemOps kOps = {"dev", [](void*, uint64_t, unsigned, sim::Origin) -> uint64_t { return 0x42; },
                                   nullptr, nullptr};
  int device = 0;
  sim::AddressSpace a;
  a.AddRam("low", 0, 0x3000);
  a.AddDevice(0x8000, 0x1000, &kOps, &device, sim::CostClass::PciMmio);
  a.Write(0x2010, 0xA5, 1, sim::Origin::External);
  sim::AddressSpace::Copy copy = a.Save();
  a.Write(0x2010, 0x11, 1, sim::Origin::External);
  a.Write(0x0020, 0x22, 1, sim::Origin::External);
  a.RemoveDevice(&device);
  a.AddDevice(0xA000, 0x1000, &kOps, &device, sim::CostClass::PciMmio);
  a.Restore(copy);
  EXPECT_EQ(a.Read(0x2010, 1, sim::Origin::External), 0xA5u);
  EXPECT_EQ(a.Read(0x0020, 1, sim::Origin::External), 0x00u);
  EXPECT_EQ(a.Read(0x8000, 1, sim::Origin::External), 0x42u);
  EXPECT_FALSE(a.IsMapped(0xA000, 1));
  // Restored again after writes of its own: still the copy's bytes.
  a.Write(0x2010, 0x33, 1, sim::Origin::External);
  a.Restore(copy);
  EXPECT_EQ(a.Read(0x2010, 1, sim::Origin::External), 0xA5u);
}

TEST(SnapshotLayout, PortMapsReachedOtherwiseDiffer) {
  static const sim::PortOps kOps = {"dev", nullptr, nullptr, nullptr};
  int one = 0, other = 0;
  sim::PortBus a, b;
  a.Map(0x80, 1, &kOps, &one, sim::CostClass::LpcIo);
  b.Map(0x90, 1, &kOps, &other, sim::CostClass::LpcIo);
  EXPECT_NE(a.changes(), b.changes());
  b.Clear();
  EXPECT_EQ(b.changes(), sim::PortBus().changes());
}

}  // namespace
