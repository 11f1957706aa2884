// The mailbox-call dispatcher: families and phases, the captured request,
// the restricted-caller gate and the command table, as a caller sees them.
#include <fmt/format.h>

#include <array>

#include "dispatch/command_table.h"
#include "mailbox/grant_marker.h"
#include "unit/mailbox_fixture.h"

namespace {

constexpr uint32_t kGrant = mailbox::kGrantMarker;

// Everything a call could change that these tests look at.
struct Snapshot {
  std::vector<uint8_t> mailbox;
  sim::CmosState cmos;
  bool operator==(const Snapshot& o) const {
    return mailbox == o.mailbox && cmos.bank[0] == o.cmos.bank[0] && cmos.bank[1] == o.cmos.bank[1];
  }
};

class MailboxDispatchTest : public MailboxTest {
 protected:
  Snapshot Take() { return {mbox_bytes(0, 1024), m.dev().cmos}; }
  void set_gate_status(uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) set_mbox(proto::kGateStatus + i, static_cast<uint8_t>(v >> (8 * i)));
  }
  void set_tag() { set_mbox(860, {'W', 'W', 'I', 'H'}); }
};

TEST_F(MailboxDispatchTest, CompletionCallBeforeAnyRequestFindsNoCommand) {
  // Live mailbox holds a command whose completion phase would change CMOS.
  m.dev().ec.ram[0x41] = 0xE0;
  set_mbox(32, 0x10);
  set_mbox(34, 0);
  Snapshot before = Take();
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_TRUE(Take() == before);
}

TEST_F(MailboxDispatchTest, CompletionWorksOnTheCapturedRequestAfterTheCallerRewroteTheMailbox) {
  // Request phase of 0x10 with M[34] = 0: not a request-phase command.
  set_mbox(32, 0x10);
  set_mbox(34, 0);
  EXPECT_EQ(Call(0x02), 0);
  EXPECT_EQ(mbox(32), 0x10);
  // The caller reuses the mailbox before the completion call.
  set_mbox(32, 0x55);
  fill_data(0x07);
  m.dev().ec.ram[0x41] = 0xE0;  // first switch on
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_EQ(cmos(1, 0x6B) & 0x08, 0x08);  // the switch-state synchronisation ran
  EXPECT_TRUE(high_sum_valid());
  EXPECT_EQ(mbox(32), 0x55);
}

TEST_F(MailboxDispatchTest, CompletionSeesTheRequestDataOfItsRequestPhase) {
  // 0x10 with a nonzero first parameter does nothing in its completion phase,
  // even when the caller has since written 0 there.
  set_mbox(32, 0x10);
  set_mbox(34, 1);
  EXPECT_EQ(Call(0x02), 0);
  set_mbox(34, 0);
  m.dev().ec.ram[0x41] = 0xE0;
  Snapshot before = Take();
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_TRUE(Take() == before);
}

TEST_F(MailboxDispatchTest, RefusedCallStillReplacesTheCapturedRequest) {
  set_mbox(32, 0x10);
  set_mbox(34, 0);
  EXPECT_EQ(Call(0x02), 0);
  // A restricted caller without the grant: refused, but its request (0xC1
  // with parameter 1) is what the next completion phase works on.
  set_mbox(32, 0xC1);
  set_mbox(34, 1);
  set_tag();
  EXPECT_EQ(Call(0x02), 1);
  EXPECT_EQ(mbox(32), 0xFF);
  set_mbox(34, 1);
  m.dev().ec.ram[0x41] = 0xE0;
  uint8_t switches = cmos(1, 0x6B);
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_EQ(cmos(1, 0x00) & 0x80, 0x80);  // 0xC1 completion wrote the option bit
  EXPECT_TRUE(low_sum_valid());
  EXPECT_EQ(cmos(1, 0x6B), switches);  // 0x10 did not run
}

TEST_F(MailboxDispatchTest, CapturedRequestOutlivesOtherFamiliesAndCompletionCalls) {
  set_mbox(32, 0x10);
  set_mbox(34, 0);
  EXPECT_EQ(Call(0x02), 0);
  // Each call in between finds 0xC1 with parameter 1 in the mailbox: had it
  // replaced the captured request, the last completion would set bit 7 of
  // index 0x00 instead of synchronising the switches.
  for (uint8_t code : {0x00, 0x01, 0x03, 0x04, 0x7F, 0x80, 0x81, 0x83, 0x82, 0x82}) {
    set_mbox(32, 0xC1);
    set_mbox(34, 1);
    Call(code);
  }
  m.dev().ec.ram[0x41] = 0xE0;
  set_cmos(1, 0x6B, 0x00);
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_EQ(cmos(1, 0x6B), 0x08);
  EXPECT_EQ(cmos(1, 0x00) & 0x80, 0);
}

TEST_F(MailboxDispatchTest, OnlyTheWholeTagAndTheWholeMarkerCount) {
  // 0xA7 completes with M[32] = 0 when dispatched; refused, M[32] is 0xFF.
  // A tag wrong in any one byte is no tag: no gate, and the tag bytes stay.
  const std::array<uint8_t, 4> near_tags[] = {
      {'X', 'W', 'I', 'H'}, {'W', 'X', 'I', 'H'}, {'W', 'W', 'X', 'H'}, {'W', 'W', 'I', 'X'}, {'w', 'w', 'i', 'h'}};
  for (const auto& tag : near_tags) {
    set_gate_status(2);
    for (unsigned i = 0; i < 4; ++i) set_mbox(860 + i, tag[i]);
    set_mbox(32, 0xA7);
    EXPECT_EQ(Call(0x02), 1);
    EXPECT_EQ(mbox(32), 0) << tag[0] << tag[1] << tag[2] << tag[3];
    EXPECT_EQ(mbox_bytes(860, 4), std::vector<uint8_t>(tag.begin(), tag.end()));
  }
  // With the tag, every gate status and every value one byte off the marker
  // is refused, though the gate is unlocked.
  Grant();
  for (uint32_t status : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFEu, 0xFFFFFFFFu, kGrant ^ 0xFFu, kGrant ^ 0xFF00u,
                          kGrant ^ 0xFF0000u, kGrant ^ 0xFF000000u}) {
    set_gate_status(status);
    set_tag();
    set_mbox(32, 0xA7);
    EXPECT_EQ(Call(0x02), 1);
    EXPECT_EQ(mbox(32), 0xFF) << std::hex << status;
    EXPECT_EQ(mbox(860), 0);
  }
}

// Until the rows' handlers are filled in, a call cannot show which row a
// code reaches; the search over the table can.
TEST(CommandTableSearch, EveryCodeFindsItsRowAndNoOtherCodeFindsOne) {
  const std::vector<std::vector<uint8_t>> rows = {{0x97, 0x98}, {0x15}, {0xA2, 0x12},       {0xEB}, {0xEC},
                                                  {0x1D, 0xCF}, {0x8D}, {0x13, 0xB0, 0xB1}, {0xE5}, {0xA5, 0x16}};
  std::vector<bool> listed(256, false);
  const mailbox::CommandRow* previous = nullptr;
  for (const std::vector<uint8_t>& codes : rows) {
    const mailbox::CommandRow* row = mailbox::FindCommandRow(codes[0]);
    ASSERT_NE(row, nullptr) << int(codes[0]);
    if (previous != nullptr) {
      EXPECT_EQ(row, previous + 1) << "row of " << int(codes[0]) << " out of order";
    }
    for (uint8_t c : codes) {
      EXPECT_EQ(mailbox::FindCommandRow(c), row) << int(c);
      listed[c] = true;
    }
    previous = row;
  }
  for (unsigned c = 0; c < 256; ++c) {
    if (!listed[c]) {
      EXPECT_EQ(mailbox::FindCommandRow(static_cast<uint8_t>(c)), nullptr) << c;
    }
  }
}

TEST_F(MailboxDispatchTest, FunctionCodeThreeReadsTheCmosStatusBits) {
  set_cmos(1, 0x40, 0xEA);
  EXPECT_EQ(Call(0x03), 0x2A);
  set_cmos(1, 0x40, 0x3F);
  EXPECT_EQ(Call(0x03), 0x3F);
}

TEST_F(MailboxDispatchTest, OtherFunctionCodesAnswerZeroAndTouchNothing) {
  set_cmos(1, 0x40, 0x2A);
  set_mbox(32, 0x80);  // a command that would complete if family 2 ran
  set_mbox(33, 0x34);
  m.ExternalIoWrite(sim::kApmStatusPort, 0x35, 1);
  // 0 reaches the preset request with a function it does not serve, 1 a
  // service command outside its family's table; 0x80, 0x81, 0x83 are
  // completion calls of families other than 2; the rest are no family.
  for (uint8_t code : {0x00, 0x01, 0x80, 0x81, 0x83, 0x04, 0x7F, 0x84, 0xFF}) {
    Snapshot before = Take();
    EXPECT_EQ(Call(code), 0) << "code " << int(code);
    EXPECT_TRUE(Take() == before) << "code " << int(code);
  }
}

// Codes of no table row, in both phases: each answers 0 and leaves the
// mailbox as it was; none of these codes is taken by a built-in command.
class MailboxTableRowTest : public ::testing::WithParamInterface<uint8_t>, public MailboxDispatchTest {};

TEST_P(MailboxTableRowTest, ReachesItsRowInBothPhases) {
  uint8_t code = GetParam();
  set_mbox(32, code);
  fill_data(0x00);
  Snapshot before = Take();
  EXPECT_EQ(Call(0x02), 0);
  EXPECT_EQ(mbox(32), code);
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_TRUE(Take() == before);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, MailboxTableRowTest, ::testing::Values(0x00, 0xFF, 0x55),
                         [](const ::testing::TestParamInfo<uint8_t>& i) { return fmt::format("Code{:02X}", i.param); });

// --- Restricted-caller gate ---

// The marker in M[856..859]: absent, written by the caller without a
// grant, or left there by the password gate's grant.
enum class Marker : uint8_t { None, Forged, Granted };

struct GateCase {
  bool tag;
  Marker marker;
  uint8_t command;
  bool completion;
  bool admitted;
};

class MailboxGateTest : public ::testing::WithParamInterface<GateCase>, public MailboxDispatchTest {};

TEST_P(MailboxGateTest, AdmitsOrRefuses) {
  const GateCase& c = GetParam();
  if (c.completion) {
    // The untagged request whose command the completion call completes.
    set_mbox(32, c.command);
    set_mbox(34, 0);
    Call(0x02);
  }
  set_mbox(32, c.command);
  fill_data(0x11);
  set_mbox(34, 0);  // 0x8A: read current values; 0x80: firmware version text
  if (c.marker == Marker::Granted) {
    Grant();
  } else {
    set_gate_status(c.marker == Marker::Forged ? kGrant : 2);
  }
  if (c.tag) set_tag();
  std::vector<uint8_t> data_before = mbox_bytes(34, 32);

  uint8_t result = Call(c.completion ? 0x82 : 0x02);

  if (!c.admitted) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(mbox(32), 0xFF);
    EXPECT_EQ(mbox_bytes(34, 32), std::vector<uint8_t>(32, 0xFF));
  } else if (c.completion || c.command == 0x81 || c.command == 0x89) {
    // Nothing to do for these: answered 0, mailbox untouched.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mbox(32), c.command);
    EXPECT_EQ(mbox_bytes(34, 32), data_before);
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(mbox(32), 0);
    EXPECT_NE(mbox_bytes(34, 32), std::vector<uint8_t>(32, 0xFF));
  }
  // A tagged call clears only the first tag byte; the marker stays.
  std::vector<uint8_t> tag = mbox_bytes(860, 4);
  if (c.tag) {
    EXPECT_EQ(tag, (std::vector<uint8_t>{0, 'W', 'I', 'H'}));
  }
  EXPECT_EQ(m.ExternalMemRead(m.mailbox_base() + proto::kGateStatus, 4), c.marker != Marker::None ? kGrant : 2u);
}

std::vector<GateCase> GateCases() {
  std::vector<GateCase> cases;
  for (bool completion : {false, true}) {
    for (uint8_t cmd : {0x80, 0x81, 0x89, 0x8A}) {
      bool restricted = cmd >= 0x81 && cmd <= 0x89;
      for (Marker marker : {Marker::None, Marker::Forged, Marker::Granted}) {
        cases.push_back({false, marker, cmd, completion, true});
        cases.push_back({true, marker, cmd, completion, marker == Marker::Granted && !restricted});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCombination, MailboxGateTest, ::testing::ValuesIn(GateCases()),
                         [](const ::testing::TestParamInfo<GateCase>& i) {
                           const GateCase& c = i.param;
                           const char* marker = c.marker == Marker::None     ? "NoMarker"
                                                : c.marker == Marker::Forged ? "ForgedMarker"
                                                                             : "GrantedMarker";
                           return std::string(c.tag ? "Tag" : "NoTag") + marker + "Cmd" + std::to_string(c.command) +
                                  (c.completion ? "Completion" : "Request");
                         });

TEST_F(MailboxDispatchTest, TagHoldsForOneCallOnly) {
  set_tag();
  set_gate_status(2);
  set_mbox(32, 0x80);
  EXPECT_EQ(Call(0x02), 1);
  EXPECT_EQ(mbox(32), 0xFF);
  // The caller leaves M[861..863] as they are; the next call is untagged.
  set_mbox(32, 0x80);
  set_mbox(34, 1);
  EXPECT_EQ(Call(0x02), 1);
  EXPECT_EQ(mbox(32), 0);
  EXPECT_EQ(mbox_bytes(34, 4), (std::vector<uint8_t>{'1', '.', '0', '5'}));
}

TEST_F(MailboxDispatchTest, CompletionPhaseJudgesTheCapturedCommandNotTheLiveOne) {
  Grant();
  // Admitted request of 0x80; the completion call names 0x85 in M[32] but
  // completes 0x80, so it is admitted (nothing to do: 0, mailbox untouched).
  set_tag();
  set_mbox(32, 0x80);
  set_mbox(34, 1);
  EXPECT_EQ(Call(0x02), 1);
  set_tag();
  set_mbox(32, 0x85);
  fill_data(0x22);
  EXPECT_EQ(Call(0x82), 0);
  EXPECT_EQ(mbox(32), 0x85);
  EXPECT_EQ(mbox_bytes(34, 32), std::vector<uint8_t>(32, 0x22));
  EXPECT_EQ(mbox(860), 0);

  // Refused request of 0x84 (M[32] becomes 0xFF); the completion call that
  // finds 0xFF would complete 0x84 and is refused too: CMOS status byte kept.
  set_cmos(1, 0x40, 0x3F);
  set_tag();
  set_mbox(32, 0x84);
  EXPECT_EQ(Call(0x02), 1);
  ASSERT_EQ(mbox(32), 0xFF);
  set_tag();
  fill_data(0x22);
  EXPECT_EQ(Call(0x82), 1);
  EXPECT_EQ(mbox(32), 0xFF);
  EXPECT_EQ(mbox_bytes(34, 32), std::vector<uint8_t>(32, 0xFF));
  EXPECT_EQ(cmos(1, 0x40), 0x3F);
}

}  // namespace
