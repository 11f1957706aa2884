// The built-in commands in both phases: EC pass-through, capability flag,
// CMOS status byte, option bit, switch-state synchronisation.
#include "unit/mailbox_fixture.h"

namespace {

class MailboxBuiltinTest : public MailboxTest {
 protected:
  // Runs a request-phase call; built-ins complete with result 1 and M[32] = 0.
  void Request(uint8_t command) {
    set_mbox(32, command);
    EXPECT_EQ(Call(0x02), 1) << "command " << int(command);
    EXPECT_EQ(mbox(32), 0) << "command " << int(command);
  }
  // A request (not a request-phase built-in), then its completion call.
  void RequestAndComplete(uint8_t command) {
    set_mbox(32, command);
    EXPECT_EQ(Call(0x02), 0);
    EXPECT_EQ(Call(0x82), 0);
  }
  std::vector<uint8_t> ec_bytes() const {
    std::vector<uint8_t> out;
    for (const sim::EcLogEntry& e : m.dev().ec.log) out.push_back(e.byte);
    return out;
  }
};

TEST_F(MailboxBuiltinTest, EcPassThroughReadsWhenBothMarkerBytesAreFF) {
  m.dev().ec.commands[0x42] = {0, true, 0x5A};
  set_mbox(34, {0x42, 0x99, 0xFF, 0xFF});
  m.ClearLogs();
  Request(0x01);
  EXPECT_EQ(mbox(34), 0x5A);
  EXPECT_EQ(ec_bytes(), std::vector<uint8_t>{0x42});  // only the command byte
}

TEST_F(MailboxBuiltinTest, EcPassThroughWritesWhenEitherMarkerByteIsNotFF) {
  m.dev().ec.commands[0x99] = {1, false, 0};
  for (std::pair<uint8_t, uint8_t> markers : {std::pair<uint8_t, uint8_t>{0xFE, 0xFF}, {0xFF, 0x7F}, {0, 0}}) {
    set_mbox(34, {0x42, 0x99, markers.first, markers.second});
    m.ClearLogs();
    Request(0x01);
    EXPECT_EQ(ec_bytes(), (std::vector<uint8_t>{0x99, 0x42}));  // command M[35], data M[34]
    EXPECT_EQ(mbox(34), 0x42);
  }
}

TEST_F(MailboxBuiltinTest, CapabilityFlag) {
  for (uint8_t flag : {0, 1, 2}) {
    set_setup(600, flag);
    fill_data(0x33);
    Request(0x1F);
    EXPECT_EQ(mbox(34), flag == 1 ? 1 : 0);
    EXPECT_EQ(mbox(35), 0x33);  // the other data bytes are not touched

    set_mbox(33, 0x44);
    set_mbox(66, 0x55);
    fill_data(0x33);
    Request(0x9B);
    std::vector<uint8_t> want(32, 0xFF);
    if (flag == 1) want[0] = 1;
    EXPECT_EQ(mbox_bytes(34, 32), want);
    EXPECT_EQ(mbox(33), 0x44);  // the fill stops at the data bytes
    EXPECT_EQ(mbox(66), 0x55);
  }
}

TEST_F(MailboxBuiltinTest, CompleteOnlyCommandsChangeNothingElse) {
  for (uint8_t command : {0xA7, 0xA8}) {
    fill_data(0x21);
    Request(command);
    EXPECT_EQ(mbox_bytes(34, 32), std::vector<uint8_t>(32, 0x21));
  }
}

TEST_F(MailboxBuiltinTest, RequestPhaseBuiltinsHaveNoCompletionPhase) {
  // With this request each of them changes something when it runs: an EC
  // write, a setup write of all options 0, an EC version text, a boot-order
  // write, the flag bytes.
  auto request = [&](uint8_t command) {
    fill_data(0x00);
    set_mbox(34, 1);
    set_mbox(32, command);
  };
  m.dev().ec.commands[0x00] = {1, false, 0};
  for (uint8_t command : {0x01, 0x17, 0x8A, 0x8B, 0x18, 0x80, 0x1C, 0x92, 0x93, 0x1F, 0x9B, 0xA7, 0xA8}) {
    request(command);
    EXPECT_EQ(Call(0x02), 1) << int(command);
    request(command);
    set_cmos(1, 0x00, 0xFF);  // differs from what a rerun of a write would store
    set_cmos(1, 0x05, 0x77);
    m.ClearLogs();
    auto cmos_before = m.dev().cmos.bank[1];
    std::vector<uint8_t> mailbox_before = mbox_bytes(0, 1024);
    size_t calls_before = m.service_calls().size();
    EXPECT_EQ(Call(0x82), 0) << int(command);
    EXPECT_EQ(mbox_bytes(0, 1024), mailbox_before) << int(command);
    EXPECT_EQ(m.dev().cmos.bank[1], cmos_before) << int(command);
    EXPECT_TRUE(ec_bytes().empty()) << int(command);
    EXPECT_EQ(m.service_calls().size(), calls_before) << int(command);
  }
}

TEST_F(MailboxBuiltinTest, StatusByteLosesBits4And5OnlyWhenBit5IsSet) {
  struct {
    uint8_t before, after;
  } cases[] = {{0x3F, 0x0F}, {0x1F, 0x1F}, {0x20, 0x00}, {0xE5, 0xC5}};
  for (auto c : cases) {
    set_cmos(1, 0x40, c.before);
    RequestAndComplete(0x84);
    EXPECT_EQ(cmos(1, 0x40), c.after) << "from " << int(c.before);
  }
}

TEST_F(MailboxBuiltinTest, OptionBitC1WritesBit7AndRefreshesTheChecksum) {
  for (uint8_t v : {1, 0}) {
    set_mbox(32, 0xC1);
    set_mbox(34, v);
    EXPECT_EQ(Call(0x02), 0);
    EXPECT_EQ(Call(0x82), 0);
    EXPECT_EQ(cmos(1, 0x00) >> 7, v);
    EXPECT_TRUE(low_sum_valid());
    EXPECT_EQ(mbox(32), 0xC1);  // the completion phase leaves M[32]
  }
}

TEST_F(MailboxBuiltinTest, OptionBitC1IgnoresOtherValuesAndAnUnsetCapture) {
  set_cmos(1, 0x0D, static_cast<uint8_t>(cmos(1, 0x0D) + 1));  // checksum off by one: a refresh would show
  auto before = m.dev().cmos.bank[1];
  // Parameter 2 in the live mailbox.
  set_mbox(32, 0xC1);
  set_mbox(34, 1);
  EXPECT_EQ(Call(0x02), 0);
  set_mbox(34, 2);
  EXPECT_EQ(Call(0x82), 0);
  // Captured parameter 0xFF, live parameter 1.
  set_mbox(34, 0xFF);
  EXPECT_EQ(Call(0x02), 0);
  set_mbox(34, 1);
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_EQ(m.dev().cmos.bank[1], before);
}

TEST_F(MailboxBuiltinTest, Command10IsNotARequestPhaseCommand) {
  m.dev().ec.ram[0x41] = 0xE0;
  set_mbox(32, 0x10);
  set_mbox(34, 0);
  auto before = m.dev().cmos.bank[1];
  EXPECT_EQ(Call(0x02), 0);
  EXPECT_EQ(mbox(32), 0x10);
  EXPECT_EQ(m.dev().cmos.bank[1], before);
}

struct SwitchCase {
  const char* name;
  uint8_t ec;        // ECRAM[0x41]
  uint8_t stored;    // CMOS bank 1 index 0x6B before
  uint8_t expected;  // and after
  bool refreshed;    // the 0x60..0x6B checksum was stored
};

class MailboxSwitchTest : public ::testing::WithParamInterface<SwitchCase>, public MailboxBuiltinTest {};

TEST_P(MailboxSwitchTest, SyncsBothBitsAndRefreshesOnlyWhenWritten) {
  const SwitchCase& c = GetParam();
  m.dev().ec.ram[0x41] = c.ec;
  set_cmos(1, 0x6B, c.stored);
  set_cmos(1, 0x6C, 0xAB);  // a stored sum nothing matches
  set_cmos(1, 0x6D, 0xCD);
  set_mbox(34, 0);
  RequestAndComplete(0x10);
  EXPECT_EQ(cmos(1, 0x6B), c.expected);
  if (c.refreshed)
    EXPECT_TRUE(high_sum_valid());
  else
    EXPECT_EQ(stored_sum(0x6C, 0x6D), 0xABCD);
}

INSTANTIATE_TEST_SUITE_P(Cases, MailboxSwitchTest,
                         ::testing::Values(SwitchCase{"FirstSwitchOn", 0xE0, 0x00, 0x08, true},
                                           SwitchCase{"SecondSwitchOn", 0x1A, 0x00, 0x04, true},
                                           SwitchCase{"BothOn", 0xFA, 0x00, 0x0C, true},
                                           SwitchCase{"BothOffAgain", 0x00, 0x0C, 0x00, true},
                                           SwitchCase{"NothingDueBothOff", 0xC0, 0xF3, 0xF3, false},
                                           SwitchCase{"NothingDueBothOn", 0xFA, 0xFF, 0xFF, false},
                                           SwitchCase{"Bit7Missing", 0x60, 0x08, 0x00, true},
                                           SwitchCase{"Bit1Missing", 0x18, 0x04, 0x00, true}),
                         [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

}  // namespace
