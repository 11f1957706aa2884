// Pointing-device identification (sub-function 0xFE): the E6 E6 E6 E9
// knock through the keyboard controller's 0xD4 forwarding, with devices
// that answer well, late, wrongly or not at all.
#include <gtest/gtest.h>

#include "sim/knobs.h"
#include "tests/unit/sw_smi_fixture.h"

namespace {

// Mailbox offset of the verdict: 0x20 when the device identified itself, 0 when it did not.
constexpr unsigned kResult = 794;

class PointingDeviceTest : public SwSmiTest {
 protected:
  sim::Ps2AuxState& aux() { return m.dev().aux; }
  // The commands the device received, in order.
  const std::vector<uint8_t>& received() { return aux().received; }
  size_t received_count(uint8_t byte) { return std::count(received().begin(), received().end(), byte); }
  // Every byte the driver wrote to the controller: 0xD4 to 0x64 before each.
  void ExpectEachForwarded() {
    const auto& log = m.dev().kbc.log;
    // ASSERT rather than EXPECT: an odd or short log would make log[i + 1] below read past the
    // end.
    ASSERT_EQ(log.size(), 2 * received().size());
    for (size_t i = 0; i < log.size(); i += 2) {
      EXPECT_EQ(log[i].port, 0x64);
      EXPECT_EQ(log[i].byte, 0xD4);
      EXPECT_EQ(log[i + 1].port, 0x60);
    }
  }
  // Expected byte sequence: one E6 for each attempt refused at its first command, then one full
  // knock if status is set. Knocks(4, true) is four E6 followed by E6 E6 E6 E9, eight bytes.
  std::vector<uint8_t> Knocks(unsigned failed_e6, bool status) {
    std::vector<uint8_t> v(failed_e6, 0xE6);
    if (status) v.insert(v.end(), {0xE6, 0xE6, 0xE6, 0xE9});
    return v;
  }
};

TEST_F(PointingDeviceTest, DefaultTouchpadIdentifiesAtTheFirstAttempt) {
  set_mbox(kResult, 0x55);
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0x20);
  EXPECT_EQ(received(), Knocks(0, true));
  ExpectEachForwarded();
  EXPECT_TRUE(m.dev().kbc.output.empty()) << "all three status bytes were read";
}

TEST_F(PointingDeviceTest, NeverAcknowledging) {
  aux().ack_from_attempt = 0;
  // Starts at the positive verdict, so the 0 below must have been written by the driver.
  set_mbox(kResult, 0x20);
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0);
  EXPECT_EQ(received(), std::vector<uint8_t>(32, 0xE6)) << "32 attempts, each ending after its first command";
  ExpectEachForwarded();
}

TEST_F(PointingDeviceTest, AcknowledgesOnTheFifthAttempt) {
  // Attempts 1 to 4 stop at their first E6, so the device sees 4 + 4 = 8 bytes.
  aux().ack_from_attempt = 5;
  aux().knock_status = {0x3C, 0x03, 0x64};
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0x20);
  EXPECT_EQ(received(), Knocks(4, true));
}

TEST_F(PointingDeviceTest, AcknowledgesOnTheLastAttempt) {
  aux().ack_from_attempt = 32;
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0x20);
  EXPECT_EQ(received(), Knocks(31, true));
}

TEST_F(PointingDeviceTest, AcknowledgingOnlyAfterTheLastAttemptIsTooLate) {
  // One past the 32 attempts the driver makes, so no knock gets beyond its first E6.
  aux().ack_from_attempt = 33;
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0);
  EXPECT_EQ(received(), Knocks(32, false));
}

TEST_F(PointingDeviceTest, ResendAnswerToTheThirdE6EndsThatAttempt) {
  aux().resend_on_command = 3;
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0x20);
  // Attempt 1: E6 E6 E6(answered 0xFE), no E9; attempt 2: the whole knock.
  EXPECT_EQ(received(), (std::vector<uint8_t>{0xE6, 0xE6, 0xE6, 0xE6, 0xE6, 0xE6, 0xE9}));
}

TEST_F(PointingDeviceTest, ResendAnswerToTheStatusRequest) {
  // The fourth command is the E9 itself. Refusing it makes the driver start the knock again from
  // the first E6, hence two E9 in all.
  aux().resend_on_command = 4;
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0x20);
  EXPECT_EQ(received_count(0xE9), 2u);
}

struct StatusCase {
  const char* name;
  std::array<uint8_t, 3> status;
  uint8_t result;
};

class StatusBytesTest : public ::testing::WithParamInterface<StatusCase>, public PointingDeviceTest {};

// Retries are for missing or refused acknowledgements: a complete answer settles the result even
// when it is the wrong one, so one knock is sent in every case.
TEST_P(StatusBytesTest, OnlyTheFirstTwoStatusBytesDecide) {
  aux().knock_status = GetParam().status;
  set_mbox(kResult, 0x77);
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), GetParam().result);
  EXPECT_EQ(received(), Knocks(0, true)) << "no further attempt after a full answer";
}

// Swapped has both right values in the wrong order, so position counts as well as value.
// PlainMouse carries the bytes a device gives when no knock came before the status request.
INSTANTIATE_TEST_SUITE_P(Cases, StatusBytesTest,
                         ::testing::Values(StatusCase{"Identifies", {0x3C, 0x03, 0x64}, 0x20},
                                           StatusCase{"ThirdByteIgnored", {0x3C, 0x03, 0x00}, 0x20},
                                           StatusCase{"WrongSecondByte", {0x3C, 0x02, 0x64}, 0},
                                           StatusCase{"WrongFirstByte", {0x3D, 0x03, 0x64}, 0},
                                           StatusCase{"PlainMouse", {0x00, 0x02, 0x64}, 0},
                                           StatusCase{"Swapped", {0x03, 0x3C, 0x64}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PointingDeviceTest, StatusWithoutTheKnockIsThePlainOne) {
  // A device only gives its identification after three E6 in a row; check
  // the model against the plain status request.
  m.ExternalIoWrite(0x64, 0xD4, 1);
  // E9 with no E6 before it. The 0xFA acknowledgement comes out ahead of the three status bytes,
  // so four bytes are drained.
  m.ExternalIoWrite(0x60, 0xE9, 1);
  std::vector<uint8_t> answer;
  while (!m.dev().kbc.output.empty()) answer.push_back(static_cast<uint8_t>(m.ExternalIoRead(0x60, 1)));
  EXPECT_EQ(answer, (std::vector<uint8_t>{0xFA, 0x00, 0x02, 0x64}));
}

TEST_F(PointingDeviceTest, AbsentDeviceTimesOutOnEveryAttempt) {
  aux().present = false;
  set_mbox(kResult, 0x20);
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0);
  EXPECT_EQ(received(), std::vector<uint8_t>(32, 0xE6));
  // Each attempt ends in one output-full wait that runs its 65,536 reads out.
  EXPECT_EQ(count(sim::AccessKind::IoRead, 0x60), 32u);
  // A lower bound, not an exact count: polls of port 0x64 made outside these waits would count
  // too.
  EXPECT_GE(count(sim::AccessKind::IoRead, 0x64), 32u * 65536u);
  const sim::SmiRecord& smi = m.smi_records().back();
  uint64_t residency = smi.end_ns - smi.start_ns;
  // 32 x 65,536 x 15,000 ns is 31,457,280,000 ns, about 31.5 s. That does not fit 32 bits, so the
  // ull suffix makes the whole product 64-bit.
  EXPECT_GE(residency, 32ull * 65536 * 15 * 1000) << "at least 32 waits of 65,536 x 15 us";
  RecordProperty("modeled_residency_ns", std::to_string(residency));
  RecordProperty("accesses", std::to_string(smi.accesses));
}

}  // namespace

namespace {

// The same devices set up through the knobs a script or machine file uses.
struct KnobCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> knobs;
  uint8_t result;
  // Totals over all attempts, failed ones included, so e6_sent exceeds 3 whenever an attempt was
  // refused.
  size_t e9_sent;
  size_t e6_sent;
};

class PointingDeviceKnobTest : public ::testing::WithParamInterface<KnobCase>, public PointingDeviceTest {};

TEST_P(PointingDeviceKnobTest, KnobsShapeTheDevice) {
  for (const auto& [key, value] : GetParam().knobs) ASSERT_EQ(sim::SetKnob(m, key, value), "") << key;
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), GetParam().result);
  EXPECT_EQ(received_count(0xE9), GetParam().e9_sent);
  EXPECT_EQ(received_count(0xE6), GetParam().e6_sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PointingDeviceKnobTest,
    ::testing::Values(KnobCase{"Default", {}, 0x20, 1, 3},
                      KnobCase{"FifthAttempt", {{"ps2.ack-from-attempt", "5"}}, 0x20, 1, 7},
                      KnobCase{"Never", {{"ps2.ack-from-attempt", "0"}}, 0, 0, 32},
                      KnobCase{
                          "OtherRefusalByte", {{"ps2.ack-from-attempt", "2"}, {"ps2.refuse-byte", "0xFC"}}, 0x20, 1, 4},
                      KnobCase{"ResendThird", {{"ps2.resend-on-command", "3"}}, 0x20, 1, 6},
                      KnobCase{"WrongStatus", {{"ps2.knock-status", "0x3C0264"}}, 0, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PointingDeviceTest, KnobsRefuseBadValues) {
  EXPECT_NE(sim::SetKnob(m, "ps2.knock-status", "0x3C03"), "");
  EXPECT_NE(sim::SetKnob(m, "ps2.present", "maybe"), "");
  EXPECT_NE(sim::SetKnob(m, "ps2.refuse-byte", "0x100"), "");
  // The two-byte status was refused as a whole: the default triple is still in place, not a partly
  // updated one.
  EXPECT_EQ(aux().knock_status, (std::array<uint8_t, 3>{0x3C, 0x03, 0x64}));
}

TEST_F(PointingDeviceTest, KnobsAreKeptAcrossAReboot) {
  // The second status byte differs from 0x03, so this device must not identify. A reboot that
  // restored the default device would give 0x20 instead.
  ASSERT_EQ(sim::SetKnob(m, "ps2.knock-status", "0x3C0164"), "");
  m.Reboot();
  Smi(0xFE);
  EXPECT_EQ(mbox(kResult), 0);
}

}  // namespace
