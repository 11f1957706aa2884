// Boot-order preset requests (mailbox function code 0) through the APM
// ports: every entry of the three lists stored by a select request, and
// queried back.
#include <string>

#include "unit/mailbox_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The eight predefined orders of each list as CMOS codes (mailbox device 4
// is CMOS 0x80, 6 is CMOS 0x04), first position first.
const Bytes kList0[8] = {
    {0x01, 0x02, 0x03, 0x80, 0x05}, {0x02, 0x01, 0x03, 0x80, 0x05}, {0x01, 0x03, 0x80, 0x02, 0x05},
    {0x02, 0x03, 0x80, 0x01, 0x05}, {0x03, 0x80, 0x01, 0x02, 0x05}, {0x03, 0x80, 0x02, 0x01, 0x05},
    {0x80, 0x01, 0x02, 0x03, 0x05}, {0x80, 0x02, 0x01, 0x03, 0x05},
};
const Bytes kList1[8] = {
    {0x02, 0x03, 0x80, 0x05}, {0x02, 0x03, 0x80, 0x05}, {0x03, 0x80, 0x02, 0x05}, {0x02, 0x03, 0x80, 0x05},
    {0x03, 0x80, 0x02, 0x05}, {0x03, 0x80, 0x02, 0x05}, {0x80, 0x02, 0x03, 0x05}, {0x80, 0x02, 0x03, 0x05},
};
const Bytes kList2[8] = {
    {0x04, 0x02, 0x03, 0x80, 0x05}, {0x04, 0x02, 0x03, 0x80, 0x05}, {0x03, 0x80, 0x04, 0x02, 0x05},
    {0x04, 0x02, 0x03, 0x80, 0x05}, {0x03, 0x80, 0x04, 0x02, 0x05}, {0x03, 0x80, 0x04, 0x02, 0x05},
    {0x80, 0x04, 0x02, 0x03, 0x05}, {0x80, 0x04, 0x02, 0x03, 0x05},
};

class BootPresetTest : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    set_mbox(32, 0);
  }
  uint8_t Request(uint8_t request) {
    m.ExternalIoWrite(sim::kApmStatusPort, request, 1);
    return Call(0x00);
  }
  uint8_t port(uint16_t p) { return static_cast<uint8_t>(m.ExternalIoRead(p, 1)); }
};

struct ListCase {
  const char* name;
  uint8_t bootSelect;  // CMOS bank 1 index 0x43 bits 0..1
  Bytes before;        // an order that picks the list
  const Bytes* orders;
};

// Select A stores entry A of the list the current order picks (0xFF in the
// positions past it), answers A in 0xB2 and 0 in 0xB3, and keeps the
// checksum valid; a query then answers the first entry equal to it.
TEST_F(BootPresetTest, SelectStoresEveryEntryAndQueryFindsIt) {
  const ListCase cases[] = {
      {"device 1", 0, {0x01, 0x02, 0x03, 0x80, 0x05}, kList0},
      {"no device 1", 0, {0x02, 0x03, 0x80, 0x05}, kList1},
      {"device 6", 2, {0x01, 0x02, 0x03, 0x80, 0x05}, kList2},
  };
  for (const ListCase& c : cases) {
    for (uint8_t a = 1; a <= 8; ++a) {
      SCOPED_TRACE(std::string(c.name) + " entry " + std::to_string(a));
      set_cmos(1, 0x43, static_cast<uint8_t>(0xFC | c.bootSelect));
      set_boot_order(c.before, 0xFF);
      EXPECT_EQ(Request(a), 1);
      EXPECT_EQ(port(sim::kApmControlPort), a);
      EXPECT_EQ(port(sim::kApmStatusPort), 0);
      Bytes want = c.orders[a - 1];
      want.resize(7, 0xFF);
      EXPECT_EQ(boot_order(), want);
      EXPECT_TRUE(low_sum_valid());

      uint8_t first = 1;  // ends at a at the latest
      while (c.orders[first - 1] != c.orders[a - 1]) ++first;
      EXPECT_EQ(Request(0x00), 1);
      EXPECT_EQ(port(sim::kApmControlPort), first);
      EXPECT_EQ(boot_order(), want) << "a query stores nothing";
    }
  }
}

// The selector is worked out on the order as read: a stored order that
// fails the plausibility test is replaced by the default order, which holds
// device 1 only when the stored order held CMOS code 0x01.
TEST_F(BootPresetTest, SelectorFollowsTheOrderAsRead) {
  set_cmos(1, 0x43, 0);
  set_boot_order({0x02, 0x02, 0x02, 0x02, 0x02}, 0xFF);  // implausible; default 2, 5, 3, 4
  EXPECT_EQ(Request(0x03), 1);
  EXPECT_EQ(boot_order(), (Bytes{0x03, 0x80, 0x02, 0x05, 0xFF, 0xFF, 0xFF}));
  set_boot_order({0x01, 0x01, 0x01, 0x01}, 0xFF);  // implausible; default 2, 5, 3, 4, 1
  EXPECT_EQ(Request(0x03), 1);
  EXPECT_EQ(boot_order(), (Bytes{0x01, 0x03, 0x80, 0x02, 0x05, 0xFF, 0xFF}));
}

}  // namespace
