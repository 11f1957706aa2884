// Commands 0xEB (CMOS bank 1 index 0x01 bit 2) and 0xEC (bit 3): what each
// request answers in M[34], when the bit and the 0x00..0x0B sum are written.
#include "unit/mailbox_fixture.h"

namespace {

struct OptionBitCase {
  const char* name;
  uint8_t command;
  uint8_t bitBefore;
  uint8_t m34, m35;
  uint8_t wantM34;
  uint8_t wantBit;
  bool written;  // the bit's byte and the sum are rewritten
};

constexpr OptionBitCase kOptionBitCases[] = {
    {"EB_0_answers_the_bit_1", 0xEB, 1, 0, 0x55, 1, 1, false},
    {"EB_0_answers_the_bit_0", 0xEB, 0, 0, 0x55, 0, 0, false},
    {"EB_1_stays_1", 0xEB, 0, 1, 0x55, 1, 0, false},
    {"EB_2_any_nonzero_sets", 0xEB, 0, 2, 2, 2, 1, true},
    {"EB_2_zero_clears", 0xEB, 1, 2, 0, 2, 0, true},
    {"EB_2_unchanged_writes_nothing", 0xEB, 1, 2, 0x80, 2, 1, false},
    {"EB_other_does_nothing", 0xEB, 1, 3, 0, 3, 1, false},
    {"EC_0_answers_the_bit", 0xEC, 1, 0, 0x55, 1, 1, false},
    {"EC_1_answers_0", 0xEC, 1, 1, 0x55, 0, 1, false},
    {"EC_2_only_1_sets", 0xEC, 0, 2, 1, 2, 1, true},
    {"EC_2_other_nonzero_clears", 0xEC, 1, 2, 2, 2, 0, true},
    {"EC_2_unchanged_writes_nothing", 0xEC, 0, 2, 0xFF, 2, 0, false},
    {"EC_other_does_nothing", 0xEC, 1, 0xFF, 1, 0xFF, 1, false},
};

class OptionBitTest : public ::testing::WithParamInterface<OptionBitCase>, public MailboxTest {};

TEST_P(OptionBitTest, AnswersAndWritesAsTheRequestSays) {
  const OptionBitCase& c = GetParam();
  uint8_t mask = c.command == 0xEB ? 0x04 : 0x08;
  // Both bits set or clear together, so a write to the wrong one shows.
  uint8_t before = static_cast<uint8_t>(c.bitBefore ? (cmos(1, 0x01) | 0x0C) : (cmos(1, 0x01) & ~0x0C));
  set_cmos(1, 0x01, before);
  set_cmos(1, 0x0C, 0x00);  // a stale sum shows whether it was stored
  set_cmos(1, 0x0D, 0x00);
  set_mbox(32, c.command);
  set_mbox(34, {c.m34, c.m35});
  RecordCmosWrites();

  EXPECT_EQ(Call(0x02), 1);
  EXPECT_EQ(mbox(32), 0);
  EXPECT_EQ(mbox(34), c.wantM34);
  EXPECT_EQ(mbox(35), c.m35);
  uint8_t want = static_cast<uint8_t>(c.wantBit ? (before | mask) : (before & ~mask));
  EXPECT_EQ(cmos(1, 0x01), want);
  if (c.written) {
    EXPECT_TRUE(low_sum_valid());
    EXPECT_EQ(cmos_writes.size(), 3u);  // the byte, then the sum's two bytes
  } else {
    EXPECT_TRUE(cmos_writes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionBitTest, ::testing::ValuesIn(kOptionBitCases),
                         [](const ::testing::TestParamInfo<OptionBitCase>& i) { return std::string(i.param.name); });

}  // namespace
