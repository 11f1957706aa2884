// Service command 0x41: the configuration block in M[828..852], read from
// and written to CMOS bank 1 (range 0x00..0x0B), and its status query on
// the flash lock byte at 0xFFB18600.
#include <string>
#include <vector>

#include "sim/machine_layout.h"
#include "unit/mailbox_fixture.h"

namespace {

constexpr uint64_t kLockByte = sim::kFlashBootModeLock;

class ConfigBlockTest : public MailboxTest {
 protected:
  uint8_t Block(uint8_t operation) {
    set_mbox(828, operation);
    set_mbox(33, 0x41);
    return Call(0x01);
  }
  uint32_t mbox32(unsigned off) {
    std::vector<uint8_t> b = mbox_bytes(off, 4);
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
  }
  void set_mbox32(unsigned off, uint32_t v) {
    set_mbox(off, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 24)});
  }
  std::vector<uint8_t> options() const {
    std::vector<uint8_t> v;
    for (unsigned i = 0; i <= 0x0D; ++i) v.push_back(cmos(1, i));
    return v;
  }
  void set_options(std::vector<uint8_t> bytes) {
    for (unsigned i = 0; i < bytes.size(); ++i) set_cmos(1, i, bytes[i]);
    uint16_t s = cmos_sum(0x00, 0x0B);
    set_cmos(1, 0x0C, static_cast<uint8_t>(s >> 8));
    set_cmos(1, 0x0D, static_cast<uint8_t>(s));
  }
  void set_lock(uint8_t v) { m.dev().flash.Program(kLockByte, {v}); }
};

TEST_F(ConfigBlockTest, ReadReportsEveryField) {
  // 0x00: bits 6, 3, 0 set; 0x01: bit 2 clear; 0x03: bits 5 and 7; 0x04:
  // bit 0 and bits 2..4 = 5.
  set_options({0x49, 0x00, 0x00, 0xA0, 0x15, 0x02, 0x03, 0x80, 0x05});
  set_mbox(839, 0x39);
  set_mbox(851, 0x51);
  set_mbox(852, 0);
  std::vector<uint8_t> cmos_before = options();
  RecordCmosWrites();
  EXPECT_EQ(Block(0), 1);
  EXPECT_EQ(mbox(828), 0xFF);
  //                   829   830   831   832   833   834   835   836   837   838   839   840   841
  EXPECT_EQ(mbox_bytes(829, 13), (std::vector<uint8_t>{1, 0, 0, 4, 1, 0, 0x0B, 1, 1, 0, 0x39, 1, 1}));
  EXPECT_EQ(mbox32(842), 0xFFFF9321u);
  EXPECT_EQ(mbox32(846), 0xFFFF3291u);
  EXPECT_EQ(mbox(851), 0x51);
  EXPECT_TRUE(cmos_writes.empty());
  EXPECT_EQ(options(), cmos_before);
  set_mbox(852, 1);
  Block(0);
  EXPECT_EQ(mbox(833), 0xFF);
  set_cmos(1, 0x03, 0x00);
  Block(0);
  EXPECT_EQ(mbox(833), 0xFF) << "whatever the bit";
}

// Four positions are read; a CMOS value the block does not read (0x01,
// 0x04, 0xFF, ...) is skipped, and the recognised ones pack from the
// lowest nibble.
TEST_F(ConfigBlockTest, ReadPacksRecognisedBootCodes) {
  struct Case {
    std::vector<uint8_t> positions;  // CMOS 0x05..0x08
    uint32_t packed;
  };
  const Case cases[] = {
      {{0x02, 0x01, 0x80, 0x05}, 0xFFFF0931}, {{0x04, 0x02, 0x03, 0x80}, 0xFFFF0321},
      {{0x02, 0x04, 0x03, 0x04}, 0xFFFF0021}, {{0xFF, 0x00, 0x01, 0x04}, 0xFFFF0000},
      {{0x05, 0x80, 0x03, 0x02}, 0xFFFF1239},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packed));
    for (unsigned i = 0; i < 4; ++i) set_cmos(1, 0x05 + i, c.positions[i]);
    set_cmos(1, 0x09, 0x02);  // a fifth position is not read
    set_mbox32(842, 0x12345678);
    Block(0);
    EXPECT_EQ(mbox32(842), c.packed);
  }
}

// Each field alone: marked (high nibble nonzero) it is written from its low
// nibble and left as that nibble in the mailbox; unmarked it is neither
// written nor changed.
TEST_F(ConfigBlockTest, WriteStoresMarkedFields) {
  struct Case {
    const char* name;
    unsigned offset;
    uint8_t value;
    std::vector<uint8_t> before, after;  // CMOS 0x00..0x04
  };
  const Case cases[] = {
      {"829 set", 829, 0x11, {0, 0, 0, 0, 0}, {0x40, 0, 0, 0, 0}},
      {"829 unmarked", 829, 0x01, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"829 bit 0 of the nibble", 829, 0xF2, {0xFF, 0, 0, 0, 0}, {0xBF, 0, 0, 0, 0}},
      {"830 set", 830, 0x21, {0, 0, 0, 0, 0}, {0x20, 0, 0, 0, 0}},
      {"831 cleared", 831, 0x10, {0xFF, 0, 0, 0, 0}, {0xFB, 0, 0, 0, 0}},
      {"833 set", 833, 0x11, {0, 0, 0, 0, 0}, {0, 0, 0, 0x20, 0}},
      {"834 set", 834, 0x11, {0, 0, 0, 0, 0}, {0, 0, 0, 0x40, 0}},
      {"835 bit 0 and three bits", 835, 0x1F, {0, 0, 0, 0, 0x03}, {0x01, 0, 0, 0, 0x1F}},
      {"835 zero", 835, 0x10, {0xFF, 0, 0, 0, 0xFF}, {0xFE, 0, 0, 0, 0xE3}},
      {"836 0x10 sets the bit", 836, 0x10, {0, 0, 0, 0, 0}, {0, 0x04, 0, 0, 0}},
      {"836 0x11 clears it", 836, 0x11, {0, 0xFF, 0, 0, 0}, {0, 0xFB, 0, 0, 0}},
      {"837 set", 837, 0x11, {0, 0, 0, 0, 0}, {0x08, 0, 0, 0, 0}},
      {"838 set", 838, 0x11, {0, 0, 0, 0, 0}, {0x10, 0, 0, 0, 0}},
      {"840 set", 840, 0x11, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x01}},
      {"841 is never written", 841, 0x11, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned off = 829; off <= 841; ++off) set_mbox(off, 0x00);
    set_options(c.before);
    set_mbox(c.offset, c.value);
    EXPECT_EQ(Block(1), 1);
    EXPECT_EQ(mbox(828), 0xFF);
    std::vector<uint8_t> now = options();
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 5), c.after);
    bool marked = (c.value >> 4) != 0 && c.offset != 841;
    EXPECT_EQ(mbox(c.offset), marked ? (c.value & 0x0F) : c.value);
    EXPECT_TRUE(low_sum_valid());
  }
}

TEST_F(ConfigBlockTest, WriteWithoutMarksTouchesNoCmos) {
  set_options({0x49, 0x00, 0x00, 0xA0, 0x15, 0x02, 0x03, 0x80, 0x05});
  Block(0);
  std::vector<uint8_t> block = mbox_bytes(829, 21);
  RecordCmosWrites();
  EXPECT_EQ(Block(1), 1);
  EXPECT_TRUE(cmos_writes.empty());
  EXPECT_EQ(mbox(828), 0xFF);
  EXPECT_EQ(mbox_bytes(829, 21), block);
}

// The boot order of a write: count positions from M[842..845]. A count
// above the seven positions, or a nibble that is no device code, stores no
// boot-order byte at all (no byte past 0x0B, no code the caller did not
// ask for); the other marked fields are still written.
TEST_F(ConfigBlockTest, WriteBootOrder) {
  struct Case {
    const char* name;
    uint8_t count;
    uint32_t order;
    std::vector<uint8_t> positions;  // CMOS 0x05..0x0B after; before: 0xAA each
  };
  const std::vector<uint8_t> untouched(7, 0xAA);
  const Case cases[] = {
      {"four", 0x14, 0xFFFF9321, {0x02, 0x03, 0x80, 0x05, 0xAA, 0xAA, 0xAA}},
      {"the write-only code 5", 0x12, 0x00000051, {0x02, 0x04, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"seven", 0x17, 0x01235931, {0x02, 0x80, 0x05, 0x04, 0x80, 0x03, 0x02}},
      {"none", 0x10, 0x00000000, untouched},
      {"eight positions", 0x18, 0x12359321, untouched},
      {"fifteen positions", 0x1F, 0x12359321, untouched},
      {"nibble 0", 0x14, 0x00009021, untouched},
      {"nibble 4", 0x13, 0x00000421, untouched},
      {"nibble 0xF in the last position", 0x17, 0x0F235931, untouched},
      {"nibbles past the count are not looked at", 0x12, 0xFFFFFF21, {0x02, 0x03, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> before(0x0C, 0xAA);
    before[0] = 0x00;
    set_options(before);
    set_cmos(1, 0x0E, 0x5E);
    for (unsigned off = 829; off <= 841; ++off) set_mbox(off, 0x00);
    set_mbox(832, c.count);
    set_mbox32(842, c.order);
    set_mbox(829, 0x11);  // another field marked in the same write
    EXPECT_EQ(Block(1), 1);
    std::vector<uint8_t> now = options();
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 5, now.begin() + 12), c.positions);
    EXPECT_EQ(cmos(1, 0x00), 0x40);
    EXPECT_EQ(cmos(1, 0x0E), 0x5E);
    EXPECT_EQ(mbox(832), c.count & 0x0F);
    EXPECT_EQ(mbox32(842), c.order);
    EXPECT_TRUE(low_sum_valid());
  }
}

// A read, then the same block written back with every field marked,
// leaves the options as they were; a write, then a read, answers what was
// written.
TEST_F(ConfigBlockTest, RoundTrip) {
  const std::vector<uint8_t> stored = {0x5D, 0x0A, 0x33, 0xE0, 0x1B, 0x80, 0x05, 0x02, 0x03, 0x00, 0x00, 0x00};
  set_options(stored);
  set_mbox(852, 0);
  std::vector<uint8_t> before = options();
  Block(0);
  for (unsigned off = 829; off <= 840; ++off)
    if (off != 839) set_mbox(off, static_cast<uint8_t>(mbox(off) | 0x10));
  EXPECT_EQ(Block(1), 1);
  EXPECT_EQ(options(), before);

  const std::vector<uint8_t> wanted = {1, 0, 1, 4, 0, 1, 0x0D, 0, 1, 1, 0x00, 0};  // 829..840
  for (unsigned i = 0; i < wanted.size(); ++i) set_mbox(829 + i, static_cast<uint8_t>(wanted[i] | 0x10));
  set_mbox(839, 0x00);
  set_mbox32(842, 0x00002519);
  Block(1);
  EXPECT_TRUE(low_sum_valid());
  set_mbox(852, 0);
  Block(0);
  std::vector<uint8_t> got = mbox_bytes(829, 12);
  std::vector<uint8_t> expected = wanted;
  expected[10] = 0x00;  // M[839] is not the block's
  EXPECT_EQ(got, expected);
  // 0x05..0x08 hold 0x05, 0x02, 0x04, 0x03: the 0x04 is not read back.
  EXPECT_EQ(mbox32(842), 0xFFFF0219u);
}

TEST_F(ConfigBlockTest, StatusQuery) {
  struct Case {
    uint8_t lock, setup128, cmos40, status;
  };
  const Case cases[] = {
      {0x00, 1, 0x10, 0x8C}, {0x00, 0, 0x00, 0x8C}, {0x05, 1, 0x10, 0x84}, {0x01, 1, 0x1F, 0x84},
      {0x0A, 2, 0xDF, 0x84}, {0x05, 0, 0x10, 0x00}, {0x05, 1, 0x20, 0x00}, {0x05, 1, 0x30, 0x00},
      {0x05, 1, 0x00, 0x00}, {0x0B, 1, 0x10, 0x00}, {0xFF, 1, 0x10, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("lock " + std::to_string(c.lock) + ", SetupData[128] " + std::to_string(c.setup128) +
                 ", CMOS 0x40 = " + std::to_string(c.cmos40));
    set_lock(c.lock);
    set_setup(128, c.setup128);
    set_cmos(1, 0x40, c.cmos40);
    set_mbox(850, 0x77);
    RecordCmosWrites();
    EXPECT_EQ(Block(2), 1);
    EXPECT_EQ(mbox(850), c.status);
    EXPECT_EQ(mbox(828), 2);
    EXPECT_TRUE(cmos_writes.empty());
  }
}

TEST_F(ConfigBlockTest, OtherOperationsDoNothing) {
  set_options({0x49, 0x00, 0x00, 0xA0, 0x15, 0x02, 0x03, 0x80, 0x05});
  for (uint8_t op : {3, 0x10, 0xFF}) {
    SCOPED_TRACE(std::to_string(op));
    for (unsigned off = 829; off <= 852; ++off) set_mbox(off, 0x11);
    std::vector<uint8_t> block = mbox_bytes(829, 24);
    RecordCmosWrites();
    EXPECT_EQ(Block(op), 1);
    EXPECT_EQ(mbox(828), op);
    EXPECT_EQ(mbox_bytes(829, 24), block);
    EXPECT_TRUE(cmos_writes.empty());
  }
}

}  // namespace
