// Boot order exchange through the built-in commands 0x1C, 0x92 and 0x93.
#include "unit/mailbox_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BootOrderTest : public MailboxTest {
 protected:
  void Run(uint8_t command) {
    set_mbox(32, command);
    EXPECT_EQ(Call(0x02), 1);
    EXPECT_EQ(mbox(32), 0);
  }
  static Bytes Reply(const Bytes& head) {
    Bytes v = head;
    v.resize(32, 0xFF);
    return v;
  }
};

struct ReadCase {
  const char* name;
  Bytes cmos;  // indexes 0x05..0x0B
  Bytes reply;
};

class BootOrderReadTest : public ::testing::WithParamInterface<ReadCase>, public BootOrderTest {};

TEST_P(BootOrderReadTest, AnswersInMailboxCodes) {
  const ReadCase& c = GetParam();
  set_boot_order(c.cmos);
  set_cmos(1, 0x0D, static_cast<uint8_t>(cmos(1, 0x0D) ^ 0x5A));  // a read must not refresh the sum
  auto before = m.dev().cmos.bank[1];
  for (uint8_t command : {0x92, 0x1C}) {
    fill_data(0x00);
    set_mbox(34, 0);
    Run(command);
    EXPECT_EQ(mbox_bytes(34, 32), Reply(c.reply)) << "command " << int(command);
  }
  EXPECT_EQ(m.dev().cmos.bank[1], before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootOrderReadTest,
    ::testing::Values(ReadCase{"FourPositionsSum14", {0x02, 0x03, 0x80, 0x05, 0x00}, {2, 3, 4, 5}},
                      ReadCase{"FivePositionsSum15", {0x01, 0x02, 0x03, 0x80, 0x05}, {1, 2, 3, 4, 5}},
                      ReadCase{"FivePositionsSum20", {0x04, 0x02, 0x03, 0x80, 0x05}, {6, 2, 3, 4, 5}},
                      // A fifth position holding 0x01 counts: five positions, sum 15.
                      ReadCase{"FifthPositionHoldingCmos01", {0x02, 0x03, 0x80, 0x05, 0x01}, {2, 3, 4, 5, 1}},
                      ReadCase{"ImplausibleWithCmos01", {0x01, 0x02, 0x02, 0x05, 0xFF}, {2, 5, 3, 4, 1}},
                      ReadCase{"DuplicatesWithPlausibleSum", {0x05, 0x05, 0x02, 0x02, 0x00}, {5, 5, 2, 2}},
                      ReadCase{"ImplausibleWithCmos04", {0x04, 0x04, 0x04, 0x04, 0x00}, {2, 6, 5, 3, 4}},
                      // An unknown code adds nothing to the sum and the order is replaced.
                      ReadCase{"UnknownCode", {0x02, 0x03, 0x80, 0x07, 0x00}, {2, 5, 3, 4}},
                      // Five positions, none of the optional devices: the default order is
                      // shorter than the stored one and nothing of the stored one is left.
                      ReadCase{"ImplausibleFiveShorterDefault", {0x02, 0x02, 0x02, 0x02, 0x02}, {2, 5, 3, 4}},
                      // Positions 6 and 7 are never read.
                      ReadCase{"SixthAndSeventhIgnored", {0x01, 0x02, 0x03, 0x80, 0x05, 0x04, 0x04}, {1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return i.param.name; });

TEST_F(BootOrderTest, DefaultsRequestedAnswerTheDefaultOrderAndWriteNothing) {
  set_boot_order({0x04, 0x02, 0x03, 0x80, 0x05});  // plausible
  auto before = m.dev().cmos.bank[1];
  fill_data(0x00);
  set_mbox(34, 1);
  Run(0x92);
  EXPECT_EQ(mbox_bytes(34, 32), Reply({2, 6, 5, 3, 4}));
  EXPECT_EQ(m.dev().cmos.bank[1], before);
}

TEST_F(BootOrderTest, WriteWith93StoresCmosCodesAndShowsThem) {
  set_cmos(1, 0x43, 0xFE);  // bits 0..1 = 2
  fill_data(0x00);
  set_mbox(34, {2, 6, 5, 3, 4, 0xFF, 0xFF});
  Run(0x93);
  Bytes cmos_codes = {0x02, 0x04, 0x05, 0x03, 0x80, 0xFF, 0xFF};
  EXPECT_EQ(boot_order(), cmos_codes);
  EXPECT_EQ(mbox_bytes(34, 7), cmos_codes);
  EXPECT_EQ(mbox(41), 2);
  EXPECT_TRUE(low_sum_valid());
}

TEST_F(BootOrderTest, WriteTranslatesUnknownCodesToFF) {
  fill_data(0x00);
  set_mbox(34, {1, 7, 0, 4, 0x80, 6, 5});
  Run(0x93);
  EXPECT_EQ(boot_order(), (Bytes{0x01, 0xFF, 0xFF, 0x80, 0xFF, 0x04, 0x05}));
  EXPECT_TRUE(low_sum_valid());
}

TEST_F(BootOrderTest, Command1CWithMode1StoresTheOrderAfterTheMode) {
  fill_data(0x00);
  set_mbox(34, {1, 1, 2, 3, 4, 5, 0xFF, 0xFF});
  Run(0x1C);
  EXPECT_EQ(boot_order(), (Bytes{0x01, 0x02, 0x03, 0x80, 0x05, 0xFF, 0xFF}));
  EXPECT_TRUE(low_sum_valid());
}

TEST_F(BootOrderTest, WriteShowsTheMovedOrderInCmosCodesAndStoresThePositionsInOrder) {
  set_cmos(1, 0x43, 0xFD);  // bits 0..1 = 1
  fill_data(0x00);
  // Mode 1, the order 6 5 3 4 2 1 0xFF, then two bytes behind it.
  set_mbox(34, {1, 6, 5, 3, 4, 2, 1, 0xFF, 0x77, 0x66});
  RecordCmosWrites();
  Run(0x1C);
  // M[34..40] the CMOS codes, M[41] the two bits (over the byte moved down
  // from M[42]); M[42] and M[43] keep their values.
  EXPECT_EQ(mbox_bytes(34, 10), (Bytes{0x04, 0x05, 0x03, 0x80, 0x02, 0x01, 0xFF, 0x01, 0x77, 0x66}));
  uint16_t sum = cmos_sum(0x00, 0x0B);
  std::vector<CmosByteWrite> want = {{0x05, 0x04},
                                     {0x06, 0x05},
                                     {0x07, 0x03},
                                     {0x08, 0x80},
                                     {0x09, 0x02},
                                     {0x0A, 0x01},
                                     {0x0B, 0xFF},
                                     {0x0C, static_cast<uint8_t>(sum >> 8)},
                                     {0x0D, static_cast<uint8_t>(sum)}};
  EXPECT_EQ(cmos_writes, want);
}

TEST_F(BootOrderTest, AllUnsetWriteWithoutMarkerChangesNothing) {
  auto before = m.dev().cmos.bank[1];
  fill_data(0xFF);
  set_mbox(65, 0);
  Run(0x93);
  EXPECT_EQ(m.dev().cmos.bank[1], before);
  EXPECT_EQ(mbox_bytes(34, 31), Bytes(31, 0xFF));
}

TEST_F(BootOrderTest, AllUnsetWriteWithMarkerStoresTheDefaultOrder) {
  set_boot_order({0x04, 0x02, 0x03, 0x80, 0x05});
  fill_data(0xFF);
  set_mbox(65, 2);
  Run(0x93);
  EXPECT_EQ(boot_order(), (Bytes{0x02, 0x04, 0x05, 0x03, 0x80, 0xFF, 0xFF}));
  EXPECT_TRUE(low_sum_valid());
  // The mailbox shows the stored CMOS codes and the two bits of index 0x43;
  // the marker byte M[65] went with the read's fill.
  Bytes shown = Reply({0x02, 0x04, 0x05, 0x03, 0x80, 0xFF, 0xFF, static_cast<uint8_t>(cmos(1, 0x43) & 3)});
  EXPECT_EQ(mbox_bytes(34, 32), shown);
}

TEST_F(BootOrderTest, Command93WithFirstByteZeroReads) {
  set_boot_order({0x02, 0x03, 0x80, 0x05});
  auto before = m.dev().cmos.bank[1];
  fill_data(0x00);
  set_mbox(34, 0);
  Run(0x93);
  EXPECT_EQ(m.dev().cmos.bank[1], before);
  EXPECT_EQ(mbox_bytes(34, 32), Reply({2, 3, 4, 5}));
}

TEST_F(BootOrderTest, RawReadCopiesTheStoredBytesOnly) {
  set_boot_order({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
  fill_data(0xA0);
  set_mbox(34, 7);
  Run(0x1C);
  Bytes want(32, 0xA0);
  for (int k = 0; k < 7; ++k) want[k] = static_cast<uint8_t>(0x11 * (k + 1));
  EXPECT_EQ(mbox_bytes(34, 32), want);
}

}  // namespace
