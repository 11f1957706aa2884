// The machine's runaway guard on the native engine: a boot, SMI or mailbox
// call past its budget of driver accesses is stopped wherever it is, and
// the machine is left as it was before the run began, ready for the next.
#include <cstdint>
#include <string>

#include "sim/devices/legacy_regs.h"
#include "tests/unit/machine_fixture.h"

namespace {

class RunawayTest : public MachineTest {
 protected:
  void Smi(uint8_t code) {
    m.ExternalIoWrite(sim::kApmStatusPort, code, 1);
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  }

  // The flags a stopped run must not leave behind.
  void ExpectMachineAtRest(const std::string& what) {
    EXPECT_FALSE(m.in_smm()) << what;
    EXPECT_TRUE(m.interrupts_enabled()) << what;
    EXPECT_EQ(m.context(), "idle") << what;
  }
};

// Every cut point of start-up: a budget of 1 up to one short of what the
// boot needs stops it (in either pass), and the boot that follows with the
// default budget succeeds.
TEST_F(RunawayTest, BootStoppedAtAnyAccessLeavesTheMachineBootable) {
  m.Boot();
  const uint64_t needed = m.smi_records().back().accesses;
  ASSERT_GT(needed, 1u);
  ASSERT_TRUE(m.TakeRunaway().empty());
  for (uint64_t budget = 1; budget < needed; ++budget) {
    std::string what = "budget " + std::to_string(budget);
    m.PowerOn();
    m.config().runaway_budget = budget;
    m.Boot();
    std::string runaway = m.TakeRunaway();
    EXPECT_TRUE(runaway == "runaway in boot" || runaway == "runaway in boot smm") << what << ": " << runaway;
    EXPECT_EQ(m.smi_records().back().accesses, budget) << what;
    ExpectMachineAtRest(what);
    m.config().runaway_budget = sim::kDefaultRunawayBudget;
    m.PowerOn();
    sim::BootReport r = m.Boot();
    EXPECT_TRUE(r.inner_ran) << what;
    EXPECT_EQ(r.inner_status, 0u) << what;
    EXPECT_TRUE(m.TakeRunaway().empty()) << what;
  }
}

// A pointing-device identification cut off in its keyboard-controller
// waits; the next one, within the budget, identifies the device.
TEST_F(RunawayTest, SmiStoppedInALongWaitIsNamedAndTheNextSmiRuns) {
  m.Boot();
  m.dev().aux.present = false;
  m.config().runaway_budget = 100'000;
  Smi(0xFE);
  EXPECT_EQ(m.TakeRunaway(), "runaway in smi 0xfe");
  EXPECT_EQ(m.smi_records().back().label, "smi 0xfe");
  EXPECT_EQ(m.smi_records().back().accesses, 100'000u);
  ExpectMachineAtRest("after the runaway");
  EXPECT_TRUE(m.TakeRunaway().empty());  // taken once

  m.dev().aux.present = true;
  m.ExternalMemWrite(m.mailbox_base() + 794, 0, 1);
  Smi(0xFE);
  EXPECT_TRUE(m.TakeRunaway().empty());
  EXPECT_EQ(m.ExternalMemRead(m.mailbox_base() + 794, 1), 0x20u);
}

// A mailbox call stopped answers 0xFF, like a call the image engine stopped
// on a fault; the next call runs.
TEST_F(RunawayTest, MailboxCallStoppedAnswersFFAndTheNextCallRuns) {
  m.Boot();
  Smi(0xE3);  // registers the mailbox callback
  ASSERT_TRUE(m.mailbox_callback().has_value());
  m.config().runaway_budget = 1;
  m.ExternalMemWrite(m.mailbox_base() + 32, 0x18, 1);  // version texts
  m.ExternalMemWrite(m.mailbox_base() + 34, 0x01, 1);
  EXPECT_EQ(m.MailboxCall(2), std::optional<uint8_t>(0xFF));
  EXPECT_EQ(m.TakeRunaway(), "runaway in call 0x02");
  ExpectMachineAtRest("after the runaway");
  m.config().runaway_budget = sim::kDefaultRunawayBudget;
  m.MailboxCall(2);
  EXPECT_TRUE(m.TakeRunaway().empty());
  EXPECT_EQ(m.ExternalMemRead(m.mailbox_base() + 32, 1), 0u);  // completed
}

}  // namespace
