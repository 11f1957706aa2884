// The brightness relay: the register block handed to the legacy video
// service of the discrete adapter, by vendor and percentage.
#include <gtest/gtest.h>

#include "device_settings/brightness_relay.h"
#include "sim/devices/graphics.h"
#include "sim/knobs.h"
#include "tests/unit/sw_smi_fixture.h"

namespace {

// One row is the adapter's vendor id and the percentage going in, and the three registers expected
// in the block that reaches the thunk.
struct BrightnessCase {
  const char* name;
  uint16_t vendor;
  uint8_t percent;
  uint32_t eax, ebx, ecx;
};

class BrightnessTest : public ::testing::WithParamInterface<BrightnessCase>, public SwSmiTest {};

// The level in Ecx is percent * 255 / 100, rounded down and cut to its low byte. 50 gives 12750 /
// 100 = 127; 150 gives 382, which is 0x17E, so 0x7E = 126 is passed on. Percentages above 100 are
// thus neither clamped nor refused.
TEST_P(BrightnessTest, HandsTheAdaptersCallToTheThunk) {
  const BrightnessCase& c = GetParam();
  sim::SetDiscreteAdapter(&m.dev().pci, c.vendor);
  Attach();
  core::RelayBrightness(c.percent);
  ASSERT_EQ(m.thunk_log().size(), 1u);
  const IA32_REGISTER_BLOCK& r = m.thunk_log()[0];
  EXPECT_EQ(r.Eax, c.eax);
  EXPECT_EQ(r.Ebx, c.ebx);
  EXPECT_EQ(r.Ecx, c.ecx);
  // Registers the call does not use are zero.
  EXPECT_EQ(r.Edx | r.Esi | r.Edi | r.Ebp | r.Esp | r.Eflags, 0u);
  // The OR is zero only if each of the six segment registers is.
  EXPECT_EQ(r.Es | r.Cs | r.Ss | r.Ds | r.Fs | r.Gs, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrightnessTest,
                         ::testing::Values(BrightnessCase{"Amd100", 0x1002, 100, 0xA082, 0x0105, 255},
                                           BrightnessCase{"Amd50", 0x1002, 50, 0xA082, 0x0105, 127},
                                           BrightnessCase{"Amd0", 0x1002, 0, 0xA082, 0x0105, 0},
                                           BrightnessCase{"Amd150PassesLowByte", 0x1002, 150, 0xA082, 0x0105, 126},
                                           BrightnessCase{"Amd255", 0x1002, 255, 0xA082, 0x0105,
                                                          (255 * 255 / 100) & 0xFF},
                                           BrightnessCase{"Nvidia100", 0x10DE, 100, 0x4F14, 0x0194, 255},
                                           BrightnessCase{"Nvidia50", 0x10DE, 50, 0x4F14, 0x0194, 127},
                                           BrightnessCase{"Nvidia1", 0x10DE, 1, 0x4F14, 0x0194, 2},
                                           BrightnessCase{"Nvidia150", 0x10DE, 150, 0x4F14, 0x0194, 126}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0x1003 and 0x10DF lie one above the two accepted ids, so a loose comparison would show up as a
// logged call.
TEST_F(SwSmiTest, BrightnessIgnoresOtherAdapters) {
  for (uint16_t vendor : {0x8086, 0x1003, 0x10DF, 0x0000}) {
    sim::SetDiscreteAdapter(&m.dev().pci, vendor);
    Attach();
    core::RelayBrightness(50);
    EXPECT_TRUE(m.thunk_log().empty()) << "vendor 0x" << std::hex << vendor;
  }
  // The loop ends with vendor 0x0000, which reads back as 0xFFFF, the PCI answer for an absent
  // device.
  EXPECT_EQ(sim::DiscreteAdapterVendor(m.dev().pci), 0xFFFF);
}

TEST_F(SwSmiTest, BrightnessReadsTheVendorThroughTheConfigurationWindow) {
  Attach();
  core::RelayBrightness(10);
  // The count pins one memory read at this address: reading the vendor twice, or through the
  // configuration ports, would fail here.
  EXPECT_EQ(count(sim::AccessKind::MemRead, 0xE0100000), 1u);
  EXPECT_EQ(m.thunk_log().size(), 1u) << "the default machine has an AMD adapter";
}

class NoThunkTest : public MachineTest {
 protected:
  // Static because its result is an argument to the base constructor, which runs before this
  // object's own members exist.
  static sim::MachineConfig Config() {
    sim::MachineConfig c = sim::DefaultMachineConfig();
    c.services[static_cast<int>(sim::ServiceId::Thunk)] = sim::ServiceMode::Absent;
    return c;
  }
  NoThunkTest() : MachineTest(Config()) {}
};

TEST_F(NoThunkTest, BrightnessWithoutTheThunkDoesNothing) {
  // Booting has to succeed without the service, so that the relay call below is what gets tested.
  ASSERT_EQ(Boot().inner_status, 0u);
  Attach();
  core::RelayBrightness(50);
  EXPECT_TRUE(m.thunk_log().empty());
}

}  // namespace

namespace {

TEST_F(SwSmiTest, DiscreteAdapterKnob) {
  const std::pair<const char*, uint32_t> cases[] = {{"nvidia", 0x4F14}, {"amd", 0xA082}, {"0x10de", 0x4F14}};
  for (const auto& [value, eax] : cases) {
    ASSERT_EQ(sim::SetKnob(m, "graphics.discrete", value), "");
    // The thunk log grows with each call; without clearing it the second value would find two
    // entries.
    m.ClearLogs();
    Attach();
    core::RelayBrightness(100);
    ASSERT_EQ(m.thunk_log().size(), 1u) << value;
    EXPECT_EQ(m.thunk_log()[0].Eax, eax) << value;
  }
  // SetKnob accepts 0x8086, as its empty error text shows; it is the relay that ignores that
  // vendor.
  for (const char* value : {"absent", "0x8086"}) {
    ASSERT_EQ(sim::SetKnob(m, "graphics.discrete", value), "");
    m.ClearLogs();
    Attach();
    core::RelayBrightness(100);
    EXPECT_TRUE(m.thunk_log().empty()) << value;
  }
  // 0xFFFF is refused as a vendor because it already stands for no adapter, and a name has to be a
  // known one.
  EXPECT_NE(sim::SetKnob(m, "graphics.discrete", "0xFFFF"), "");
  EXPECT_NE(sim::SetKnob(m, "graphics.discrete", "intel"), "");
}

}  // namespace
