// Processor throttle arbitration: the ACPI requests (sub-functions 0xC0 and
// 0xC4) and the mailbox request; the strongest one reaches the
// processor-control register at ACPI base + 0x10.
#include <gtest/gtest.h>

#include "hw/processor_throttle.h"
#include "tests/unit/sw_smi_fixture.h"

namespace {

class ThrottleTest : public SwSmiTest {
 protected:
  void Acpi(uint8_t code, uint8_t request) {
    set_oslevel_parameter(request);
    Smi(code);
  }
  // What mailbox command 0xB1 does: set the request, then evaluate.
  void Mailbox(int8_t request) {
    Attach();
    hw::SetThrottleRequestMailbox(request);
    hw::ApplyThrottle();
  }
  const std::vector<uint32_t>& writes() const { return m.dev().pm.processor_control_log; }
};

// Requests 1, 2 and 3 write 0x1C, 0x18 and 0x14, so a stronger request has the smaller byte. The
// mailbox's 0 leaves 3 as the maximum, and 0x14 is written again.
TEST_F(ThrottleTest, StrongestOfTheThreeRequestsIsWritten) {
  Acpi(0xC0, 1);
  Acpi(0xC4, 3);
  Mailbox(0);
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0x1C, 0x14, 0x14}));
  EXPECT_EQ(m.dev().pm.processor_control, 0x14u);
}

TEST_F(ThrottleTest, AllRequestsZeroEndThrottling) {
  Acpi(0xC0, 2);
  Acpi(0xC0, 0);
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0x18, 0x00}));
}

TEST_F(ThrottleTest, EachLevelWritesItsTableByte) {
  const uint32_t expected[] = {0x00, 0x1C, 0x18, 0x14};
  for (uint8_t level = 0; level < 4; ++level) {
    Acpi(0xC4, level);
    EXPECT_EQ(m.dev().pm.processor_control, expected[level]) << "level " << int(level);
  }
}

// The maximum goes from 1 to 2 and, once 0xC4 withdraws its request, back to the 1 that 0xC0 still
// holds.
TEST_F(ThrottleTest, LoweringOneRequestKeepsTheOthers) {
  Acpi(0xC0, 1);
  Acpi(0xC4, 2);
  Acpi(0xC4, 0);
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0x1C, 0x18, 0x1C}));
}

TEST_F(ThrottleTest, MailboxLoweredWithoutEvaluationTakesEffectLater) {
  Mailbox(3);
  Attach();
  hw::SetThrottleRequestMailbox(0);  // command 0x13: no evaluation
  EXPECT_EQ(hw::ThrottleRequestMailbox(), 0);
  EXPECT_EQ(writes(), std::vector<uint32_t>{0x14});
  Acpi(0xC0, 0);
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0x14, 0x00}));
}

TEST_F(ThrottleTest, RequestsKeepTheirValueAcrossOtherSubFunctions) {
  Acpi(0xC4, 2);
  Smi(0xE4);
  Smi(0x00);
  Acpi(0xC0, 1);
  // The second 0x18 is the remembered 2 from 0xC4 winning over the new 1; had it been lost, 0x1C
  // would be written.
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0x18, 0x18}));
}

// Requests outside 0..3: above 3 is the strongest level, negative none.
struct OutOfRangeCase {
  const char* name;
  uint8_t c0, c4;
  int8_t mailbox;
  uint32_t written;
};

class ThrottleRangeTest : public ::testing::WithParamInterface<OutOfRangeCase>, public ThrottleTest {};

TEST_P(ThrottleRangeTest, NeverReadsOutsideTheTable) {
  const OutOfRangeCase& c = GetParam();
  Attach();
  hw::SetThrottleRequestMailbox(c.mailbox);
  Acpi(0xC0, c.c0);
  Acpi(0xC4, c.c4);
  EXPECT_EQ(m.dev().pm.processor_control, c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrottleRangeTest,
                         ::testing::Values(OutOfRangeCase{"Four", 4, 0, 0, 0x14},
                                           OutOfRangeCase{"Largest", 0x7F, 0, 0, 0x14},
                                           OutOfRangeCase{"MailboxFifteen", 0, 0, 15, 0x14},
                                           OutOfRangeCase{"AllNegative", 0xFF, 0x80, -5, 0x00},
                                           OutOfRangeCase{"NegativeDoesNotHideOthers", 0x80, 2, 0, 0x18},
                                           // 0x81 is -127 as a signed byte, below every other request.
                                           OutOfRangeCase{"HighBitIsNegative", 0x81, 1, 0, 0x1C}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThrottleTest, FollowsTheAcpiBaseAtEveryEvaluation) {
  Acpi(0xC0, 1);
  MoveAcpiBase(0x0400);
  Acpi(0xC0, 2);
  // One write at each base: had the old base been kept, port 0x1810 would have received both.
  EXPECT_EQ(count(sim::AccessKind::IoWrite, 0x1810), 1u);
  EXPECT_EQ(count(sim::AccessKind::IoWrite, 0x0410), 1u);
  EXPECT_EQ(m.dev().pm.processor_control, 0x18u);
}

}  // namespace
