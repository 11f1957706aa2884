// Function code 1: the service command in M[33], its result byte, and the
// small commands served in full (the CMOS option bits, the reset, the
// network option's mailbox and EC side).
#include <string>
#include <vector>

#include "state/driver_state.h"
#include "unit/mailbox_fixture.h"

namespace {

class ServiceCommandTest : public MailboxTest {
 protected:
  uint8_t Service(uint8_t command) {
    set_mbox(33, command);
    return Call(0x01);
  }
  std::vector<uint8_t> bank(int b) const {
    const auto& c = m.dev().cmos.bank[b];
    return std::vector<uint8_t>(c.begin(), c.end());
  }
  std::vector<uint8_t> ec_log() const {
    std::vector<uint8_t> bytes;
    for (const sim::EcLogEntry& e : m.dev().ec.log) bytes.push_back(e.byte);
    return bytes;
  }
  void FixSums() {
    for (const sim::CmosSumLayout& r : {sim::kCmosSumLow, sim::kCmosSumHigh}) {
      uint16_t s = cmos_sum(r.first, r.last);
      set_cmos(1, r.hi, static_cast<uint8_t>(s >> 8));
      set_cmos(1, r.lo, static_cast<uint8_t>(s));
    }
  }
  // Whether the driver wrote the given bank 1 index since RecordCmosWrites.
  bool wrote(uint8_t index) const {
    for (const CmosByteWrite& w : cmos_writes)
      if (w.index == index) return true;
    return false;
  }
};

// The result byte of every value of M[33]. The ACPI table switch (0x31),
// which on this machine changes only ACPI tables (its own tests watch
// them), the key store's with no sub-operation in M[175] (0x3A, 0x3B), and
// every value outside the table answer their byte and leave mailbox, CMOS
// and EC as they were.
TEST_F(ServiceCommandTest, EveryCommandAnswersItsResultByte) {
  const std::vector<uint8_t> answersOne = {0x30, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3F, 0x40, 0x41, 0x42, 0x43};
  const std::vector<uint8_t> served = {0x00, 0x30, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3F, 0x40, 0x41, 0x42, 0x43};
  auto in = [](const std::vector<uint8_t>& list, unsigned c) {
    for (uint8_t x : list)
      if (x == c) return true;
    return false;
  };
  for (unsigned c = 0; c < 256; ++c) {
    SCOPED_TRACE("M[33] = " + std::to_string(c));
    m.ClearLogs();
    std::vector<uint8_t> before = mbox_bytes(0, 0x1000);
    std::vector<uint8_t> cmos0 = bank(0), cmos1 = bank(1);
    uint8_t result = Service(static_cast<uint8_t>(c));
    EXPECT_EQ(result, in(answersOne, c) ? 1 : 0);
    if (in(served, c)) continue;
    before[33] = static_cast<uint8_t>(c);
    EXPECT_EQ(mbox_bytes(0, 0x1000), before);
    EXPECT_EQ(bank(0), cmos0);
    EXPECT_EQ(bank(1), cmos1);
    EXPECT_TRUE(m.dev().ec.log.empty());
  }
  // Only function code 1 in the request phase runs the family.
  set_cmos(1, 0x01, 0x00);
  set_mbox(33, 0x36);
  EXPECT_EQ(Call(0x81), 0);
  EXPECT_EQ(cmos(1, 0x01), 0x00);
}

TEST_F(ServiceCommandTest, OptionBitThreeClearedAndSet) {
  set_cmos(1, 0x01, 0xF7);
  FixSums();
  EXPECT_EQ(Service(0x36), 1);
  EXPECT_EQ(cmos(1, 0x01), 0xFF);
  EXPECT_TRUE(low_sum_valid());
  EXPECT_EQ(Service(0x35), 1);
  EXPECT_EQ(cmos(1, 0x01), 0xF7);
  EXPECT_TRUE(low_sum_valid());
}

TEST_F(ServiceCommandTest, OptionBitSevenReadAndWrittenThroughM815) {
  set_cmos(1, 0x01, 0x81);
  EXPECT_EQ(Service(0x3F), 1);
  EXPECT_EQ(mbox(815), 1);
  set_cmos(1, 0x01, 0x01);
  EXPECT_EQ(Service(0x3F), 1);
  EXPECT_EQ(mbox(815), 0);

  struct Case {
    uint8_t m815, bit;
  };
  for (Case c : {Case{0x81, 1}, Case{0x01, 1}, Case{0x80, 0}, Case{0x00, 0}, Case{0xFE, 0}}) {
    SCOPED_TRACE("M[815] = " + std::to_string(c.m815));
    set_cmos(1, 0x01, 0x15);
    set_mbox(815, c.m815);
    EXPECT_EQ(Service(0x40), 1);
    EXPECT_EQ(cmos(1, 0x01), 0x15 | (c.bit << 7));
    EXPECT_TRUE(low_sum_valid());
    EXPECT_EQ(mbox(815), c.m815);
  }
}

// Command 0x43 compares the bit with the whole byte M[854]: equal values
// write nothing at all, any other byte writes its bit 0 and the sum.
TEST_F(ServiceCommandTest, PlatformOptionWrittenOnlyWhenItDiffers) {
  struct Case {
    uint8_t bit, m854;
    bool writes;
    uint8_t after;
  };
  const Case cases[] = {
      {0, 0, false, 0}, {1, 1, false, 1}, {0, 1, true, 1},    {1, 0, true, 0},
      {0, 2, true, 0},  {1, 3, true, 1},  {1, 0xFF, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bit " + std::to_string(c.bit) + ", M[854] = " + std::to_string(c.m854));
    set_cmos(1, 0x04, static_cast<uint8_t>(0xA9 | (c.bit << 1)));
    FixSums();
    set_mbox(854, c.m854);
    RecordCmosWrites();
    EXPECT_EQ(Service(0x43), 1);
    EXPECT_EQ(cmos(1, 0x04), 0xA9 | (c.after << 1));
    EXPECT_EQ(!cmos_writes.empty(), c.writes);
    EXPECT_EQ(wrote(0x0C) && wrote(0x0D), c.writes);
    EXPECT_TRUE(low_sum_valid());
  }
}

// Command 0x30: the date-and-time enable field (index 0x65 bits 4..6) at 1
// or 5 becomes 0, at 3 becomes 2; even values and 7 stay and the 0x60..0x6B
// sum bytes are not rewritten. Index 0x42 bits 2..4 are cleared, nothing
// else of that byte.
TEST_F(ServiceCommandTest, ResetTakesBackOddEnableValuesAndIndex42) {
  for (uint8_t v = 0; v < 8; ++v) {
    SCOPED_TRACE("enable field " + std::to_string(v));
    bool odd = (v & 1) != 0 && v != 7;
    uint8_t after = odd ? (v & 2) : v;
    set_cmos(1, 0x65, static_cast<uint8_t>(0x83 | v << 4));
    set_cmos(1, 0x42, 0xFF);
    FixSums();
    RecordCmosWrites();
    EXPECT_EQ(Service(0x30), 1);
    EXPECT_EQ(cmos(1, 0x65), 0x83 | after << 4);
    EXPECT_EQ(wrote(0x6C) || wrote(0x6D), odd);
    EXPECT_TRUE(high_sum_valid());
    EXPECT_EQ(cmos(1, 0x42), 0xE3);
  }
  set_cmos(1, 0x42, 0xE3);
  RecordCmosWrites();
  Service(0x30);
  EXPECT_FALSE(wrote(0x42)) << "bits already 0 are not rewritten";
}

// The key store's erase lock is driver state only: command 0x30 clears that
// bit and keeps the staged bits.
TEST_F(ServiceCommandTest, ResetClearsTheEraseLockOnly) {
  gDriver.keyStore.state = 0x81;
  Service(0x30);
  EXPECT_EQ(gDriver.keyStore.state, 0x01);
  gDriver.keyStore.state = 0x01;
  Service(0x30);
  EXPECT_EQ(gDriver.keyStore.state, 0x01);
}

// 0x37 reports the marker byte 0x4A; 0x38 and 0x39 write it whatever the
// controller does (here: the controller is not to be touched).
TEST_F(ServiceCommandTest, NetworkMarkerFollowsTheLastCommand) {
  set_cmos(1, 0x00, 0x00);
  set_mbox(817, 0);
  EXPECT_EQ(Service(0x39), 1);
  EXPECT_EQ(mbox(816), 1);
  EXPECT_EQ(cmos(1, 0x4A), 0x45);
  set_mbox(816, 0x77);
  EXPECT_EQ(Service(0x37), 1);
  EXPECT_EQ(mbox(816), 1);
  EXPECT_EQ(Service(0x38), 1);
  EXPECT_EQ(mbox(816), 0);
  EXPECT_EQ(cmos(1, 0x4A), 0x00);
  set_mbox(816, 0x77);
  EXPECT_EQ(Service(0x37), 1);
  EXPECT_EQ(mbox(816), 0);
  for (uint8_t marker : {0x44, 0x46, 0xC5, 0xFF}) {
    set_cmos(1, 0x4A, marker);
    Service(0x37);
    EXPECT_EQ(mbox(816), 0) << "marker " << int(marker);
  }
}

// What 0x38 and 0x39 send to the EC: off renews register 0xB6 from ECRAM
// 0x59 (bits 1..7) and CMOS index 0x43 bit 2 when index 0x00 bit 6 is set;
// then M[817] = 1 or 2 sends command 0x88 with 0 or 1.
TEST_F(ServiceCommandTest, NetworkCommandsEcBytes) {
  struct Case {
    const char* name;
    uint8_t command, option00, cmos43, m817;
    std::vector<uint8_t> ec;
  };
  const Case cases[] = {
      {"off, no EC update, no request", 0x38, 0x00, 0x04, 0, {}},
      {"off, request 3 sends nothing", 0x38, 0x00, 0x04, 3, {}},
      {"off, request 1", 0x38, 0x00, 0x00, 1, {0x88, 0x00}},
      {"off, request 2", 0x38, 0x00, 0x00, 2, {0x88, 0x01}},
      {"off, EC update with bit 2 set", 0x38, 0x40, 0x04, 0, {0x91, 0xB6, 0xA7}},
      {"off, EC update with bit 2 clear, request 2", 0x38, 0x40, 0xFB, 2, {0x91, 0xB6, 0xA6, 0x88, 0x01}},
      {"on never updates the register", 0x39, 0x40, 0x04, 0, {}},
      {"on, request 1", 0x39, 0x40, 0x04, 1, {0x88, 0x00}},
      {"on, request 0xFF", 0x39, 0x00, 0x04, 0xFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_cmos(1, 0x00, c.option00);  // bit 4 clear: the controller is left alone
    set_cmos(1, 0x43, c.cmos43);
    m.dev().ec.ram[0x59] = 0xA7;
    set_mbox(817, c.m817);
    m.ClearLogs();
    EXPECT_EQ(Service(c.command), 1);
    EXPECT_EQ(ec_log(), c.ec);
    EXPECT_EQ(mbox(817), c.m817);
  }
}

}  // namespace
