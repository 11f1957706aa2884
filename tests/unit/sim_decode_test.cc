// Address decoding of the simulated machine when software moves a block:
// a BAR moved over RAM, the ACPI I/O base moved over fixed legacy ports.
// Both were found by the fuzz targets, which set these registers freely.
#include <gtest/gtest.h>

#include "sim/address_space.h"
#include "tests/unit/sw_smi_fixture.h"

namespace {

uint64_t ReadDev(void* opaque, uint64_t off, unsigned, sim::Origin) { return *static_cast<uint8_t*>(opaque) + off; }
void WriteDev(void* opaque, uint64_t, uint64_t value, unsigned, sim::Origin) {
  *static_cast<uint8_t*>(opaque) = static_cast<uint8_t>(value);
}
const sim::MemOps kDevOps = {"dev", ReadDev, WriteDev, nullptr};

TEST(AddressDecode, RamUnderADeviceRangeStaysRamBelowInsideAndBeyondIt) {
  sim::AddressSpace mem;
  mem.AddRam("ram", 0x1000, 0x1000);
  uint8_t reg = 0x40;
  mem.AddDevice(0x1800, 0x100, &kDevOps, &reg, sim::CostClass::PciMmio);
  for (uint64_t a : {0x1000ull, 0x17FFull, 0x1800ull, 0x18FFull, 0x1900ull, 0x1FFFull}) {
    mem.Write(a, 0xA5, 1, sim::Origin::External);
    EXPECT_EQ(mem.Read(a, 1, sim::Origin::External), 0xA5u) << std::hex << a;
  }
  EXPECT_EQ(reg, 0x40) << "the device behind RAM saw a write";
  EXPECT_NE(mem.RamPointer(0x1000, 0x1000), nullptr);
  // Outside the RAM the device answers.
  mem.AddDevice(0x3000, 0x100, &kDevOps, &reg, sim::CostClass::PciMmio);
  EXPECT_EQ(mem.Read(0x3002, 1, sim::Origin::External), 0x42u);
}

TEST(AddressDecode, OverlappingDeviceRangesAnswerByHighestBase) {
  sim::AddressSpace mem;
  uint8_t low = 0x10, high = 0x80;
  mem.AddDevice(0x1000, 0x1000, &kDevOps, &low, sim::CostClass::PciMmio);
  mem.AddDevice(0x1400, 0x100, &kDevOps, &high, sim::CostClass::PciMmio);
  EXPECT_EQ(mem.Read(0x1001, 1, sim::Origin::External), 0x11u);
  EXPECT_EQ(mem.Read(0x1401, 1, sim::Origin::External), 0x81u);
  EXPECT_EQ(mem.Read(0x1501, 1, sim::Origin::External), 0x10u + 0x501)
      << "beyond the upper range the lower one answers again";
  mem.RemoveDevice(&high);
  EXPECT_EQ(mem.Read(0x1401, 1, sim::Origin::External), 0x10u + 0x401);
}

class MovedBlockTest : public SwSmiTest {};

// The xHCI register block moved onto the mailbox area: the mailbox stays
// RAM, and the mailbox calls keep working.
TEST_F(MovedBlockTest, UsbBarOverTheMailboxLeavesTheMailboxRam) {
  m.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  m.ExternalMemWrite(sim::kXhciBarAddress, m.mailbox_base() | 0x4, 4);
  m.ExternalMemWrite(sim::kXhciBarAddress + 4, 0, 4);
  m.ExternalMemWrite(m.mailbox_base() + 0x1F00, 0x5A, 1);
  EXPECT_EQ(m.ExternalMemRead(m.mailbox_base() + 0x1F00, 1), 0x5Au);
  m.ExternalMemWrite(m.mailbox_base() + 32, 0x1F, 1);  // capability flag request
  std::optional<uint8_t> r = m.MailboxCall(2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(m.ExternalMemRead(m.mailbox_base() + 32, 1), 0u);
  EXPECT_EQ(m.ExternalMemRead(m.mailbox_base() + 34, 1), 1u);
}

// The ACPI I/O base moved over the APM ports and the CMOS ports and back:
// the fixed ports keep their devices all the while and afterwards.
TEST_F(MovedBlockTest, AcpiBaseOverLegacyPortsLeavesThemTheirDevices) {
  for (uint16_t base : {0x00B0, 0x0070, 0x1800}) {
    MoveAcpiBase(base);
    m.dev().cmos.bank[1][0x20] = static_cast<uint8_t>(base);
    m.ExternalIoWrite(0x72, 0x20, 1);
    EXPECT_EQ(m.ExternalIoRead(0x73, 1), static_cast<uint8_t>(base)) << "CMOS with the ACPI base at " << base;
    set_oslevel_year(2012);
    m.ClearLogs();
    Smi(0xE4);  // OS level report: reaches the EC only if the SMI was raised
    EXPECT_EQ(m.ExternalIoRead(0xB3, 1), 0u) << "ACPI base " << base;
    EXPECT_EQ(ec_bytes().size(), 2u) << "ACPI base " << base;
  }
}

}  // namespace
