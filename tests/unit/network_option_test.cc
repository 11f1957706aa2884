// The network controller option behind commands 0x38 and 0x39: the root
// port's secondary bus, the controller's vendor and BAR0 through 0xCF8/0xCFC,
// and the two option bits of the register at BAR0 + 0x1804. The BAR is the
// operating system's to rewrite: a register it places in SMRAM or past 4 GB
// is neither read nor written.
#include <string>

#include "sim/devices/network.h"
#include "sim/devices/pci_regs.h"
#include "sim/knobs.h"
#include "unit/mailbox_fixture.h"

namespace {

constexpr uint32_t kBar = sim::kNetworkDefaultBar;
constexpr uint64_t kRegister = kBar + sim::kNetworkOptionRegister;
constexpr uint8_t kHandlingAllowed = 0x10;  // CMOS bank 1 index 0x00 bit 4

class NetworkTest : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    set_cmos(1, 0x00, kHandlingAllowed);
    set_mbox(817, 0);
  }
  void Switch(bool on) {
    set_mbox(33, on ? 0x39 : 0x38);
    EXPECT_EQ(Call(0x01), 1);
  }
  uint32_t reg() const {
    const auto& r = m.dev().network.regs;
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= static_cast<uint32_t>(r[sim::kNetworkOptionRegister + i]) << (8 * i);
    return v;
  }
  void set_reg(uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
      m.dev().network.regs[sim::kNetworkOptionRegister + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void set_bar(uint32_t bar) { m.ExternalMemWrite(sim::PciWindowAddress(sim::kNetworkBdf, sim::kPciBar0), bar, 4); }
  uint64_t touches(uint64_t address) const {
    return count(sim::AccessKind::MemRead, address) + count(sim::AccessKind::MemWrite, address);
  }
};

// Bits 8 and 9 set for on, cleared for off; the other 30 bits kept; one
// read and one write of the register, the same value written back when
// the bits are already as asked.
TEST_F(NetworkTest, OptionBitsOfTheRegister) {
  struct Case {
    uint32_t before;
    bool on;
    uint32_t after;
  };
  const Case cases[] = {
      {0x00000000, true, 0x00000300},  {0x12345300, true, 0x12345300},  {0xFFFFFCFF, true, 0xFFFFFFFF},
      {0xFFFFFFFF, false, 0xFFFFFCFF}, {0x00000100, false, 0x00000000}, {0x000000FF, false, 0x000000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + (c.on ? " on" : " off"));
    set_reg(c.before);
    m.ClearLogs();
    Switch(c.on);
    EXPECT_EQ(reg(), c.after);
    ASSERT_EQ(m.dev().network.writes.size(), 1u);
    EXPECT_EQ(m.dev().network.writes[0].offset, sim::kNetworkOptionRegister);
    EXPECT_EQ(m.dev().network.writes[0].size, 4u);
    EXPECT_EQ(count(sim::AccessKind::MemRead, kRegister), 1u);
    EXPECT_EQ(count(sim::AccessKind::MemRead, sim::kRootPortSecondaryBusAddress), 1u);
    EXPECT_EQ(count(sim::AccessKind::IoRead, sim::kPciDataPort), 2u);
  }
}

TEST_F(NetworkTest, HandlingNotAllowedMakesNoAccess) {
  set_cmos(1, 0x00, static_cast<uint8_t>(~kHandlingAllowed));
  m.ClearLogs();
  Switch(true);
  EXPECT_EQ(count(sim::AccessKind::MemRead, sim::kRootPortSecondaryBusAddress), 0u);
  EXPECT_EQ(count(sim::AccessKind::IoWrite, sim::kPciAddressPort), 0u);
  EXPECT_EQ(count(sim::AccessKind::IoRead, sim::kPciAddressPort), 0u);
  EXPECT_EQ(count(sim::AccessKind::IoRead, sim::kPciDataPort), 0u);
  EXPECT_EQ(touches(kRegister), 0u);
  EXPECT_EQ(cmos(1, 0x4A), 0x45) << "the marker is written all the same";
}

// A controller that is not the expected one, or not there, or without a
// register block, is left untouched; the marker still follows the command.
TEST_F(NetworkTest, ControllerNotUsable) {
  struct Case {
    const char* name;
    const char* value;  // of the knob network.controller
    uint32_t bar;
    uint64_t cycles;  // configuration cycles (reads of 0xCFC)
  };
  const Case cases[] = {
      {"absent", "absent", kBar, 1},
      {"another vendor", "0x8086", kBar, 1},
      {"a vendor apart in bit 14 alone", "0x5969", kBar, 1},
      {"BAR of all ones", "atheros", 0xFFFFFFFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sim::SetKnob(m, "network.controller", c.value), "");
    if (c.bar != kBar) set_bar(c.bar);
    set_reg(0);
    m.ClearLogs();
    Switch(true);
    EXPECT_EQ(count(sim::AccessKind::IoRead, sim::kPciDataPort), c.cycles);
    EXPECT_EQ(touches(kRegister), 0u);
    EXPECT_TRUE(m.dev().network.writes.empty());
    EXPECT_EQ(reg(), 0u);
    EXPECT_EQ(cmos(1, 0x4A), 0x45);
  }
}

// An SMI may arrive between the operating system's write of 0xCF8 and its
// access of 0xCFC: the address it chose is there again afterwards.
TEST_F(NetworkTest, InterruptedConfigurationAddressIsKept) {
  for (uint32_t address : {0x8000F840u, 0x00000000u, 0x8000E018u}) {
    m.ExternalIoWrite(sim::kPciAddressPort, address, 4);
    Switch(true);
    EXPECT_EQ(m.ExternalIoRead(sim::kPciAddressPort, 4), address);
  }
}

// The controller is looked for on the bus the root port names now.
TEST_F(NetworkTest, FollowsTheSecondaryBusRegister) {
  m.ExternalMemWrite(sim::kRootPortSecondaryBusAddress, 3, 1);
  m.ClearLogs();
  Switch(true);
  EXPECT_EQ(touches(kRegister), 0u);
  EXPECT_EQ(reg(), 0u);
}

// Where the BAR places the 4-byte register against SMRAM: the SMRR range
// 0x02000000..0x03FFFFFF, and a range the SMM access service reports with
// edges that are not 4-byte aligned, so the register can straddle them.
struct Placement {
  const char* name;
  uint64_t smram_start, smram_size;  // reported by the access service besides the SMRR range (0: none)
  uint32_t bar;
  bool used;
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

sim::MachineConfig WithSmram(const Placement& p) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  if (p.smram_size != 0)
    c.smram_map.push_back({p.smram_start, p.smram_start, p.smram_size, sim::kSmramStateClosedCacheable});
  return c;
}

class NetworkPlacementTest : public ::testing::WithParamInterface<Placement>, public NetworkTest {
 protected:
  void SetUp() override {
    m.config() = WithSmram(GetParam());
    m.PowerOn();
    NetworkTest::SetUp();
  }
};

TEST_P(NetworkPlacementTest, RegisterInSmramOrPast4GbIsLeftAlone) {
  const Placement& p = GetParam();
  set_bar(p.bar);
  uint64_t at = static_cast<uint64_t>(p.bar & 0xFFFFFFF0) + sim::kNetworkOptionRegister;
  uint64_t wrapped = at & 0xFFFFFFFF;
  set_reg(0);
  m.ClearLogs();
  Switch(true);
  EXPECT_EQ(touches(wrapped), p.used ? 2u : 0u) << "register at 0x" << std::hex << at;
  EXPECT_EQ(reg(), p.used ? 0x300u : 0u);
  EXPECT_EQ(count(sim::AccessKind::IoRead, sim::kPciDataPort), 2u) << "the BAR itself is read";
}

INSTANTIATE_TEST_SUITE_P(Placements, NetworkPlacementTest,
                         ::testing::Values(
                             // The SMRR range (4 KB aligned): the register's first or last bytes.
                             Placement{"InsideSmrr", 0, 0, 0x02000000, false},
                             Placement{"SmrrFirstBytes", 0, 0, 0x01FFE800, false},  // 0x02000004..07
                             Placement{"SmrrLastBytes", 0, 0, 0x03FFE7F0, false},   // 0x03FFFFF4..F7
                             Placement{"JustBelowSmrr", 0, 0, 0x01FFE7F0, true},    // 0x01FFFFF4..F7
                             Placement{"JustAboveSmrr", 0, 0, 0x03FFE800, true},    // 0x04000004..07
                             // A reported range starting at 0x30000006: the register 0x30000004..07
                             // straddles its lower edge; starting at 0x30000008 it lies just below.
                             Placement{"AcrossLowerEdge", 0x30000006, 0x1000, 0x2FFFE800, false},
                             Placement{"JustBelowLowerEdge", 0x30000008, 0x1000, 0x2FFFE800, true},
                             // A reported range ending at 0x30000005 (straddled) or 0x30000003.
                             Placement{"AcrossUpperEdge", 0x2FFFF000, 0x1006, 0x2FFFE800, false},
                             Placement{"JustAboveUpperEdge", 0x2FFFF000, 0x1004, 0x2FFFE800, true},
                             // A base near the top: the register would lie past 4 GB, and its
                             // address cut to 32 bits would be low memory.
                             Placement{"Past4Gb", 0, 0, 0xFFFFE800, false},
                             Placement{"TopBase", 0, 0, 0xFFFFFFF0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
