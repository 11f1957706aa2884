// Date-and-time setting (command 0xE5): packed dates and times against the
// CMOS fields in bank 1 0x64..0x69, and the checksum test before each get.
#include "unit/mailbox_fixture.h"

namespace {

constexpr uint8_t kGetDate = 0xF1, kGetTime = 0xF2, kSetDate = 0xF3, kSetTime = 0xF4, kRawGet = 0xFF;

// A 32-byte reply: head, then zeros.
std::vector<uint8_t> Reply(std::initializer_list<uint8_t> head) {
  std::vector<uint8_t> r(32, 0);
  std::copy(head.begin(), head.end(), r.begin());
  return r;
}

class DateTimeTest : public MailboxTest {
 protected:
  // One 0xE5 call with M[34] = op and the packed value in M[38..39]; every
  // sub-operation completes with result 1 and M[32] = 0.
  void Run(uint8_t op, uint8_t lo = 0, uint8_t hi = 0) {
    fill_data(0xAA);
    set_mbox(34, op);
    set_mbox(38, {lo, hi});
    set_mbox(32, 0xE5);
    EXPECT_EQ(Call(0x02), 1) << "sub-operation " << std::hex << int(op);
    EXPECT_EQ(mbox(32), 0) << "sub-operation " << std::hex << int(op);
  }
  uint8_t state() const { return (cmos(1, 0x65) >> 4) & 7; }
  std::vector<uint8_t> time_bytes() const { return {cmos(1, 0x67), cmos(1, 0x68), cmos(1, 0x69)}; }
  std::vector<uint8_t> date_bytes() const {
    return {cmos(1, 0x64), static_cast<uint8_t>(cmos(1, 0x65) & 0x0F), cmos(1, 0x66)};
  }
  std::vector<uint8_t> reply() { return mbox_bytes(34, 32); }
};

struct TimeCase {
  const char* name;
  uint8_t lo, hi;          // packed time as set
  uint8_t hours, minutes;  // BCD bytes stored
  uint8_t get_lo, get_hi;  // packed time a get answers
};

class DateTimeTimeTest : public ::testing::WithParamInterface<TimeCase>, public DateTimeTest {};

TEST_P(DateTimeTimeTest, SetStoresBcdAndGetAnswersThePackedTime) {
  const TimeCase& c = GetParam();
  set_cmos(1, 0x69, 0x42);
  Run(kSetTime, c.lo, c.hi);
  EXPECT_EQ(state(), 7);
  EXPECT_EQ(time_bytes(), (std::vector<uint8_t>{c.hours, c.minutes, 0x00}));
  EXPECT_EQ(date_bytes(), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_TRUE(high_sum_valid());
  Run(kGetTime);
  EXPECT_EQ(reply(), Reply({c.get_lo, c.get_hi}));
}

INSTANTIATE_TEST_SUITE_P(Times, DateTimeTimeTest,
                         ::testing::Values(TimeCase{"Midnight", 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00},  // 0x0000, not "no time" 0x0001
                                           TimeCase{"SevenThirty", 0xBC, 0x03, 0x07, 0x30, 0xBC, 0x03},
                                           TimeCase{"NoonOne", 0x02, 0x06, 0x12, 0x01, 0x02, 0x06},
                                           TimeCase{"OddHour", 0xDA, 0x06, 0x13, 0x45, 0xDA, 0x06},
                                           TimeCase{"LastMinute", 0xF6, 0x0B, 0x23, 0x59, 0xF6, 0x0B},
                                           TimeCase{"TopBitsIgnored", 0x92, 0xF4, 0x09, 0x09, 0x92, 0x04}),
                         [](const ::testing::TestParamInfo<TimeCase>& i) { return std::string(i.param.name); });

struct DateCase {
  const char* name;
  uint8_t lo, hi;                // packed date as set
  uint8_t year, month, day_bcd;  // fields stored
  uint8_t get_lo, get_hi;        // packed date a get answers (bit 0 clear)
};

class DateTimeDateTest : public ::testing::WithParamInterface<DateCase>, public DateTimeTest {};

TEST_P(DateTimeDateTest, SetStoresTheFieldsAndGetAnswersThePackedDate) {
  const DateCase& c = GetParam();
  Run(kSetTime, 0xBC, 0x03);  // puts a time in force
  Run(kSetDate, c.lo, c.hi);
  EXPECT_EQ(date_bytes(), (std::vector<uint8_t>{c.year, c.month, c.day_bcd}));
  EXPECT_EQ(state(), 7);
  EXPECT_EQ(time_bytes(), (std::vector<uint8_t>{0x07, 0x30, 0x00}));
  EXPECT_TRUE(high_sum_valid());
  Run(kGetDate);
  EXPECT_EQ(reply(), Reply({c.get_lo, c.get_hi}));
}

INSTANTIATE_TEST_SUITE_P(Dates, DateTimeDateTest,
                         ::testing::Values(DateCase{"FifteenJuneTwelve", 0x9E, 0x31, 12, 6, 0x15, 0x9E, 0x31},
                                           DateCase{"FirstJanuaryZero", 0x42, 0x00, 0, 1, 0x01, 0x42, 0x00},
                                           DateCase{"NinthSeptemberNine", 0x52, 0x26, 9, 9, 0x09, 0x52, 0x26},
                                           DateCase{"WidestBitZeroSet", 0xFF, 0xFF, 63, 15, 0x31, 0xFE, 0xFF},
                                           DateCase{"AllZero", 0x00, 0x00, 0, 0, 0x00, 0x00, 0x00}),
                         [](const ::testing::TestParamInfo<DateCase>& i) { return std::string(i.param.name); });

struct RangeCase {
  const char* name;
  uint8_t lo, hi;
};

class DateTimeRangeTest : public ::testing::WithParamInterface<RangeCase>, public DateTimeTest {};

// A time outside the day clears the date and writes no time and no state.
TEST_P(DateTimeRangeTest, OutOfRangeTimeOnlyClearsTheDate) {
  const RangeCase& c = GetParam();
  Run(kSetTime, 0xF6, 0x0B);  // 23:59 in force
  Run(kSetDate, 0x9E, 0x31);
  Run(kSetTime, c.lo, c.hi);
  EXPECT_EQ(date_bytes(), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(state(), 7);
  EXPECT_EQ(time_bytes(), (std::vector<uint8_t>{0x23, 0x59, 0x00}));
  EXPECT_TRUE(high_sum_valid());
}

INSTANTIATE_TEST_SUITE_P(Ranges, DateTimeRangeTest,
                         ::testing::Values(RangeCase{"Minutes60", 0x78, 0x00}, RangeCase{"Minutes63", 0x7E, 0x00},
                                           RangeCase{"Hours24", 0x00, 0x0C}, RangeCase{"Hours31", 0x80, 0x0F},
                                           RangeCase{"Hours24WithClearBit", 0x01, 0x0C}),
                         [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

struct ChecksumCase {
  const char* name;
  uint8_t op;
  std::vector<uint8_t> holds;   // reply with the sum intact
  std::vector<uint8_t> broken;  // reply with the sum broken
};

class DateTimeChecksumTest : public ::testing::WithParamInterface<ChecksumCase>, public DateTimeTest {};

// Every get tests the sum first; a broken sum answers zeros (get time the
// packed 0x0001) and nothing is repaired or written.
TEST_P(DateTimeChecksumTest, GetAnswersNothingWhileTheSumFails) {
  const ChecksumCase& c = GetParam();
  Run(kSetTime, 0xBC, 0x03);
  Run(kSetDate, 0x9E, 0x31);
  Run(c.op);
  EXPECT_EQ(reply(), c.holds);
  for (unsigned index : {0x60u, 0x6Bu, 0x6Cu, 0x6Du}) {
    SCOPED_TRACE(index);
    set_cmos(1, index, static_cast<uint8_t>(cmos(1, index) ^ 0x10));
    RecordCmosWrites();
    Run(c.op);
    EXPECT_EQ(reply(), c.broken);
    EXPECT_TRUE(cmos_writes.empty());
    set_cmos(1, index, static_cast<uint8_t>(cmos(1, index) ^ 0x10));
  }
}

INSTANTIATE_TEST_SUITE_P(Gets, DateTimeChecksumTest,
                         ::testing::Values(ChecksumCase{"GetDate", kGetDate, Reply({0x9E, 0x31}), Reply({})},
                                           ChecksumCase{"GetTime", kGetTime, Reply({0xBC, 0x03}), Reply({0x01})},
                                           ChecksumCase{"RawGet", kRawGet, Reply({0x07, 0x15, 0x07, 0x30, 0x00}),
                                                        Reply({})}),
                         [](const ::testing::TestParamInfo<ChecksumCase>& i) { return std::string(i.param.name); });

// The raw set keeps the year, the month and the bits of 0x65 and 0x66 that
// lie outside its fields.
TEST_F(DateTimeTest, RawSetWritesOnlyItsFields) {
  Run(kSetTime, 0xBC, 0x03);
  Run(kSetDate, 0x9E, 0x31);
  set_cmos(1, 0x65, static_cast<uint8_t>(cmos(1, 0x65) | 0x80));
  set_cmos(1, 0x66, static_cast<uint8_t>(cmos(1, 0x66) | 0xC0));
  fill_data(0xAA);
  set_mbox(34, {0xFE, 0x3F, 0x1A, 0x2B, 0x3C});
  set_mbox(32, 0xE5);
  EXPECT_EQ(Call(0x02), 1);
  EXPECT_EQ(cmos(1, 0x64), 12);
  EXPECT_EQ(cmos(1, 0x65), 0xA6);  // bit 7 kept, state 2 (0xFE & 3), month 6
  EXPECT_EQ(cmos(1, 0x66), 0xFF);  // bits 6..7 kept, day field 0x3F
  EXPECT_EQ(time_bytes(), (std::vector<uint8_t>{0x1A, 0x2B, 0x3C}));
  EXPECT_TRUE(high_sum_valid());
}

}  // namespace
