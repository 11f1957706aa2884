// Sub-function 0xE3: the mailbox-call service is configured, the handler
// registered, and the keep flag in CMOS handled by the resume marker.
#include "unit/mailbox_fixture.h"

namespace {

class MailboxRegistrationTest : public MailboxTest {
 protected:
  void SetUp() override { Boot(); }
  // The held option byte as a setup read reports it in M[52].
  uint8_t HeldOption() {
    set_mbox(32, 0x17);
    set_mbox(34, 0);
    Call(0x02);
    return mbox(52);
  }
  void SetHeldOption(uint8_t v) {
    fill_data(0xFF);
    set_mbox(52, v);
    set_mbox(32, 0x8B);
    Call(0x02);
  }
};

TEST_F(MailboxRegistrationTest, NoCallbackBeforeTheSubFunction) { EXPECT_FALSE(m.MailboxCall(0x02).has_value()); }

TEST_F(MailboxRegistrationTest, ConfiguresTheServiceAndRegistersTheHandler) {
  RegisterMailbox();
  ASSERT_EQ(m.mailbox_configures().size(), 1u);
  const sim::MailboxConfigure& c = m.mailbox_configures()[0];
  EXPECT_EQ(c.smi_port, 0xB2);
  EXPECT_EQ(c.reserved, 0u);
  EXPECT_EQ(c.block_address, 0xFFB18000u);
  EXPECT_EQ(c.block_size, 4096u);
  EXPECT_EQ(c.arg5, 15);
  EXPECT_EQ(c.mailbox, m.mailbox_base());
  EXPECT_TRUE(m.mailbox_callback().has_value());
  EXPECT_EQ(m.ExternalIoRead(0xB3, 1), 0u);
}

TEST_F(MailboxRegistrationTest, RegisteringAgainKeepsCallsWorking) {
  RegisterMailbox();
  RegisterMailbox();
  EXPECT_EQ(m.mailbox_configures().size(), 2u);
  set_mbox(32, 0xA7);
  EXPECT_EQ(Call(0x02), 1);
  EXPECT_EQ(mbox(32), 0);
}

TEST_F(MailboxRegistrationTest, ResumeMarkerAbsentClearsTheKeepFlagOnly) {
  RegisterMailbox();
  SetHeldOption(3);
  set_cmos(0, 0x71, 0);
  set_cmos(1, 0x4B, 0xFF);
  RegisterMailbox();
  EXPECT_EQ(cmos(1, 0x4B), 0xEF);  // bit 4 cleared, the rest kept
  EXPECT_EQ(HeldOption(), 3);      // the held option byte is left alone
}

TEST_F(MailboxRegistrationTest, ResumeMarkerPresentClearsTheHeldOptionAndKeepsTheFlag) {
  RegisterMailbox();
  for (uint8_t keep : {0x00, 0x10}) {
    SetHeldOption(2);
    ASSERT_EQ(HeldOption(), 2);
    set_cmos(0, 0x71, 1);
    set_cmos(1, 0x4B, keep);
    RegisterMailbox();
    EXPECT_EQ(cmos(1, 0x4B), keep);
    EXPECT_EQ(HeldOption(), 0);
  }
}

// Locates of the mailbox-call service since boot, through boot services or
// through the runtime locator.
int Locates(const sim::Machine& m, const char* through) {
  int n = 0;
  for (const sim::ServiceCall& c : m.service_calls())
    n += c.service == through && c.operation == "locate" && c.detail == "mailbox-call";
  return n;
}
int MailboxLocates(const sim::Machine& m) { return Locates(m, "boot-services"); }
int SmramLocates(const sim::Machine& m) { return Locates(m, "runtime-locator"); }

TEST_F(MailboxRegistrationTest, LaterRegistrationsUseTheKeptInterfaceNotBootServices) {
  RegisterMailbox();
  EXPECT_EQ(MailboxLocates(m), 1);
  // Boot services no longer find the service: later registrations still
  // configure, register and run the CMOS step, without asking them.
  m.config().services[static_cast<int>(sim::ServiceId::MailboxCall)] = sim::ServiceMode::Absent;
  set_cmos(0, 0x71, 0);
  set_cmos(1, 0x4B, 0x10);
  RegisterMailbox();
  RegisterMailbox();
  EXPECT_EQ(MailboxLocates(m), 1);
  ASSERT_EQ(m.mailbox_configures().size(), 3u);
  EXPECT_EQ(m.mailbox_configures()[2].mailbox, m.mailbox_base());
  EXPECT_EQ(cmos(1, 0x4B), 0x00);
  set_mbox(32, 0xA7);
  EXPECT_EQ(Call(0x02), 1);
  EXPECT_EQ(mbox(32), 0);
}

TEST(MailboxServiceAbsent, NothingIsRegisteredOrChanged) {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  c.services[static_cast<int>(sim::ServiceId::MailboxCall)] = sim::ServiceMode::Absent;
  c.devices.cmos.bank[1][0x4B] = 0x10;  // would be cleared by a registration (0x71 is 0)
  sim::NativeEngine engine;
  sim::Machine m(std::move(c));
  m.SetEngine(&engine);
  m.Boot();
  m.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);
  m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  EXPECT_FALSE(m.mailbox_callback().has_value());
  EXPECT_TRUE(m.mailbox_configures().empty());
  EXPECT_EQ(m.dev().cmos.bank[1][0x4B], 0x10);
}

// A service installed after start-up is located by a later 0xE3 through the
// SMRAM locator, once, and never through boot services, which the start-up
// pass alone asks.
TEST(MailboxServiceLate, IsFoundThroughTheSmramLocatorOnce) {
  struct Case {
    sim::ServiceMode at_boot;
    bool later_present;  // the mode is set to present after the first 0xE3
  };
  for (const Case& k : {Case{sim::ServiceMode::Absent, true}, Case{sim::ServiceMode::Late, false}}) {
    SCOPED_TRACE(sim::ServiceModeName(k.at_boot));
    sim::MachineConfig c = sim::DefaultMachineConfig();
    c.services[static_cast<int>(sim::ServiceId::MailboxCall)] = k.at_boot;
    sim::NativeEngine engine;
    sim::Machine m(std::move(c));
    m.SetEngine(&engine);
    m.Boot();
    EXPECT_EQ(MailboxLocates(m), 1);  // the start-up pass, which does not find it
    m.ExitBootServices();
    auto e3 = [&] {
      m.ExternalIoWrite(sim::kApmStatusPort, 0xE3, 1);
      m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
    };
    if (k.later_present) {
      e3();
      EXPECT_EQ(SmramLocates(m), 1);
      EXPECT_FALSE(m.mailbox_callback().has_value());
      m.config().services[static_cast<int>(sim::ServiceId::MailboxCall)] = sim::ServiceMode::Present;
    }
    int before = SmramLocates(m);
    e3();
    e3();
    EXPECT_EQ(SmramLocates(m), before + 1);
    EXPECT_EQ(MailboxLocates(m), 1);
    EXPECT_EQ(m.TakeFirmwareFinding(), "");
    EXPECT_TRUE(m.mailbox_callback().has_value());
    EXPECT_EQ(m.mailbox_configures().size(), 2u);
  }
}

}  // namespace
