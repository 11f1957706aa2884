// The port bus routes each port to the device that claimed it last, leaves
// unclaimed ports reading as all ones, and copies as a value.
#include "sim/port_bus.h"

#include <gtest/gtest.h>

namespace {

struct Device {
  int id;
  uint32_t last_write = 0;
};

uint32_t ReadId(void* opaque, uint16_t, unsigned, sim::Origin) { return static_cast<Device*>(opaque)->id; }
void KeepWrite(void* opaque, uint16_t, uint32_t value, unsigned, sim::Origin) {
  static_cast<Device*>(opaque)->last_write = value;
}
const sim::PortOps kOps = {"dev", ReadId, KeepWrite, nullptr};

uint32_t At(const sim::PortBus& bus, uint16_t port, unsigned size = 1) {
  return bus.Read(port, size, sim::Origin::External);
}

TEST(PortBus, ClaimsAcrossBlocksAndAtTheTopOfTheSpace) {
  Device a{1}, b{2};
  sim::PortBus bus;
  bus.Map(0xF0, 0x20, &kOps, &a, sim::CostClass::LpcIo);     // 0xF0..0x10F: two blocks
  bus.Map(0xFFFE, 8, &kOps, &b, sim::CostClass::ChipsetIo);  // clipped at 0xFFFF
  struct Case {
    uint16_t port;
    uint32_t read;
    const char* name;
  } cases[] = {
      {0xEF, 0xFF, "unclaimed"},   {0xF0, 1, "dev"},   {0xFF, 1, "dev"},
      {0x100, 1, "dev"},           {0x10F, 1, "dev"},  {0x110, 0xFF, "unclaimed"},
      {0xFFFD, 0xFF, "unclaimed"}, {0xFFFE, 2, "dev"}, {0xFFFF, 2, "dev"},
      {0x0, 0xFF, "unclaimed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(At(bus, c.port), c.read);
    EXPECT_STREQ(bus.NameOf(c.port), c.name);
  }
  EXPECT_EQ(bus.CostOf(0xFFFF), sim::CostClass::ChipsetIo);
  EXPECT_EQ(bus.CostOf(0x8000), sim::CostClass::LpcIo);
  EXPECT_EQ(At(bus, 0x8000, 2), 0xFFFFu);
  EXPECT_EQ(At(bus, 0x8000, 4), 0xFFFFFFFFu);
  bus.Write(0x8000, 0x12, 1, sim::Origin::External);  // ignored
  bus.Write(0x100, 0x34, 1, sim::Origin::External);
  EXPECT_EQ(a.last_write, 0x34u);
}

TEST(PortBus, MovableBlocksNeverHideOrRemoveFixedDevices) {
  Device fixed{1}, movable{2}, later{3};
  sim::PortBus bus;
  bus.Map(0x62, 1, &kOps, &fixed, sim::CostClass::LpcIo);
  bus.MapUnclaimed(0x60, 8, &kOps, &movable, sim::CostClass::LpcIo);
  EXPECT_EQ(At(bus, 0x60), 2u);
  EXPECT_EQ(At(bus, 0x62), 1u);
  bus.UnmapOwn(0x60, 8, &movable);
  EXPECT_EQ(At(bus, 0x60), 0xFFu);
  EXPECT_EQ(At(bus, 0x62), 1u);
  bus.Map(0x62, 1, &kOps, &later, sim::CostClass::LpcIo);  // a later claim wins
  EXPECT_EQ(At(bus, 0x62), 3u);
  bus.Unmap(0x60, 0x200);
  EXPECT_EQ(At(bus, 0x62), 0xFFu);
  EXPECT_STREQ(bus.NameOf(0x62), "unclaimed");
}

TEST(PortBus, ACopyIsItsOwnMap) {
  Device a{1}, b{2};
  sim::PortBus bus;
  bus.Map(0x70, 2, &kOps, &a, sim::CostClass::LpcIo);
  sim::PortBus copy = bus;
  EXPECT_EQ(copy.changes(), bus.changes());
  copy.Map(0x70, 1, &kOps, &b, sim::CostClass::LpcIo);
  copy.Map(0x4000, 1, &kOps, &b, sim::CostClass::LpcIo);
  EXPECT_EQ(At(bus, 0x70), 1u);
  EXPECT_EQ(At(bus, 0x4000), 0xFFu);
  EXPECT_EQ(At(copy, 0x70), 2u);
  EXPECT_NE(copy.changes(), bus.changes());
  bus = copy;
  EXPECT_EQ(At(bus, 0x4000), 2u);
  bus.Clear();
  EXPECT_EQ(At(bus, 0x70), 0xFFu);
  EXPECT_EQ(bus.changes(), sim::PortBus().changes());
}

}  // namespace
