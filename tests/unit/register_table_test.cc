// Service command 0x00: the register-function table published into the
// mailbox once per boot, and the later sub-operations of M[135] (battery
// data over the EC's SMBus, the keep flag in CMOS).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/devices/ec_regs.h"
#include "sim/devices/pci_regs.h"
#include "unit/mailbox_fixture.h"

namespace {

// Groups 1 to 4: every entry with a command byte or a code (entry, command
// byte, code); any other entry below 108 is 0 and 0.
struct Entry {
  unsigned entry;
  uint8_t command;
  uint32_t code;
};
const Entry kListed[] = {
    {0, 0x12, 0xFE00002A},   {1, 0x00, 0xFF000042},   {2, 0x00, 0xFE00009F},   {3, 0x22, 0xFF00009F},
    {4, 0x00, 0xFE0000A1},   {5, 0x00, 0xFE0000A2},   {7, 0x00, 0xFE0000A7},   {8, 0x00, 0xFE0000A8},
    {9, 0x00, 0xFF0000A0},   {12, 0x00, 0xFE0000AA},  {13, 0x00, 0xFE0000BA},  {14, 0x00, 0xFF0000BA},
    {21, 0x00, 0xFE000047},  {22, 0x99, 0},           {23, 0x9A, 0},           {24, 0x00, 0xFF000047},
    {25, 0x1E, 0xFE000061},  {26, 0x1E, 0xFF000061},  {33, 0x3A, 0xFE0000C5},  {34, 0x3B, 0xFF0000C5},
    {41, 0x15, 0xF300050E},  {42, 0x15, 0xF400050E},  {43, 0x00, 0xFE00001E},  {44, 0x00, 0xFE000011},
    {45, 0x16, 0xFE000056},  {46, 0x00, 0xFE000062},  {47, 0x13, 0xFE00007F},  {48, 0x1F, 0xFE00C000},
    {49, 0x00, 0xFF00001E},  {50, 0x16, 0xFF000056},  {51, 0x10, 0xFF00005A},  {52, 0x13, 0xFF00007F},
    {53, 0x00, 0xFF00C000},  {54, 0x01, 0},           {55, 0x01, 0},           {56, 0x00, 0xFE000096},
    {57, 0x97, 0xF3000150},  {58, 0x98, 0xF4000150},  {59, 0x99, 0},           {60, 0x0C, 0},
    {61, 0x9E, 0},           {62, 0x9E, 0},           {63, 0xE5, 0xF300010E},  {64, 0xE5, 0xF300010F},
    {65, 0xE5, 0xF400010E},  {66, 0xE5, 0xF400010F},  {67, 0xEC, 0xF300015D},  {68, 0x35, 0xF400015D},
    {69, 0x01, 0xFE0000B7},  {70, 0x01, 0xFF0000B7},  {71, 0x00, 0xFE000067},  {72, 0x00, 0xFF000067},
    {73, 0x37, 0xFE0000C3},  {74, 0x38, 0xFF0000C3},  {75, 0x3F, 0xF3000522},  {76, 0x40, 0xF4000522},
    {77, 0x3C, 0},           {78, 0x3D, 0},           {79, 0x01, 0},           {80, 0x01, 0},
    {81, 0xA2, 0},           {83, 0x01, 0},           {84, 0x00, 0xF300010D},  {85, 0x00, 0xF400010D},
    {86, 0x00, 0xF3000130},  {87, 0x00, 0xF4000130},  {88, 0x00, 0xF3000137},  {89, 0x00, 0xF4000137},
    {90, 0x00, 0xF3000157},  {91, 0x00, 0xF4000157},  {92, 0x00, 0xF3000169},  {93, 0x00, 0xF4000169},
    {94, 0x00, 0xF300016B},  {95, 0x00, 0xF400016B},  {96, 0x00, 0xF3000300},  {97, 0x00, 0xF4000300},
    {98, 0x00, 0xF3000406},  {99, 0x00, 0xF4000406},  {100, 0x00, 0xF300050C}, {101, 0x00, 0xF400050C},
    {102, 0x00, 0xF3000700}, {103, 0x00, 0xF4000700}, {106, 0x00, 0xF3000167}, {107, 0x00, 0xF4000167},
};

// Group 5 without the flash word (114), which the tests set.
const std::map<unsigned, uint32_t> kValues = {
    {108, 0x00000000}, {109, 0x00000001}, {110, 0x00008000}, {111, 0x00008300}, {112, 0x00008D20}, {113, 0x00008D50},
    {115, 0xFF100682}, {116, 0xF1000000}, {117, 0xF2000000}, {118, 0x00000044}, {119, 0x00008100}, {120, 0x00008200},
    {121, 0x00008001}, {122, 0x0000800C}, {123, 0x0000800D}, {124, 0x00640005}, {125, 0x000A0004}, {126, 0x00000100},
};

constexpr uint64_t kFlashWord = 0xFFB19F10;

class RegisterTableTest : public MailboxTest {
 protected:
  uint8_t Service0() {
    set_mbox(33, 0x00);
    return Call(0x01);
  }
  uint32_t mbox32(unsigned off) {
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= static_cast<uint32_t>(mbox(off + i)) << (8 * i);
    return v;
  }
  void set_flash_word(uint32_t w) {
    m.dev().flash.Program(kFlashWord, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                       static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)});
  }
  void set_revision(unsigned fn, uint8_t rev) {
    m.dev().pci.Find(sim::PciBdf(0, 31, fn))->config[sim::kPciRevisionId] = rev;
  }
  // The whole table as the mailbox holds it, checked against the listing;
  // entries 57 and 58 withheld when asked.
  void ExpectTable(uint32_t flashWord, bool withheld) {
    EXPECT_EQ(mbox_bytes(130, 5), (std::vector<uint8_t>{0x0F, 0x1A, 0x2B, 0x18, 0x13}));
    std::map<unsigned, Entry> listed;
    for (const Entry& e : kListed) listed[e.entry] = e;
    for (unsigned i = 0; i < 127; ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      uint8_t command = 0;
      uint32_t code = 0;
      if (i < 108) {
        if (auto it = listed.find(i); it != listed.end() && !(withheld && (i == 57 || i == 58)))
          command = it->second.command, code = it->second.code;
        EXPECT_EQ(mbox(135 + i), command);
      } else {
        code = i == 114 ? flashWord : kValues.at(i);
      }
      EXPECT_EQ(mbox32(263 + 4 * i), code);
    }
  }
  // EC register reads (command 0x90) since the last clear.
  int ec_register_reads() const {
    int n = 0;
    for (const sim::EcLogEntry& e : m.dev().ec.log)
      if (e.command && e.byte == sim::kEcCmdReadRegister) ++n;
    return n;
  }
  // SMBus transactions started since the last clear, by the command they sent.
  std::vector<uint8_t> smbus_commands() const {
    std::vector<uint8_t> out;
    const auto& log = m.dev().ec.log;
    for (size_t i = 0; i + 2 < log.size(); ++i)
      if (log[i].command && log[i].byte == sim::kEcCmdWriteRegister && log[i + 1].byte == sim::kEcRegSmbCommand)
        out.push_back(log[i + 2].byte);
    return out;
  }
  void Publish() { ASSERT_EQ(Service0(), 0); }
  void Battery() {
    set_mbox(135, 0x01);
    EXPECT_EQ(Service0(), 0);
  }
};

// The publication, entry by entry, in each of the settings it depends on:
// the flash word with its sum test, SetupData[601], SetupData[57].
TEST_F(RegisterTableTest, PublishesEveryEntry) {
  struct Case {
    const char* name;
    uint32_t flashWord;
    uint32_t entry114;
    uint8_t setup601;
    uint8_t setup57;
    uint8_t revision;  // expected M[826]
  } cases[] = {
      {"sum holds", 0x00130112, 0x0112, 0, 1, 0x41},
      {"sum fails", 0x00140112, 0, 0, 1, 0x41},
      {"erased word", 0xFFFFFFFF, 0, 0, 1, 0x41},
      {"zero word", 0x00000000, 0, 0, 1, 0x41},
      {"largest sum", 0x01FEFFFF, 0xFFFF, 0, 1, 0x41},
      {"feature entries withheld", 0x00130112, 0x0112, 1, 1, 0x41},
      {"601 not 1 publishes them", 0x00130112, 0x0112, 2, 1, 0x41},
      {"selector 0 reads function 5", 0x00130112, 0x0112, 0, 0, 0x55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    RegisterMailbox();
    set_flash_word(c.flashWord);
    set_setup(601, c.setup601);
    set_setup(57, c.setup57);
    set_revision(2, 0x41);
    set_revision(5, 0x55);
    m.ExternalIoWrite(0xCF8, 0x80001000, 4);  // an OS configuration cycle in progress
    Publish();
    ExpectTable(c.entry114, c.setup601 == 1);
    EXPECT_EQ(mbox(813), c.setup57);
    EXPECT_EQ(mbox(826), c.revision);
    // The two feature gets leave their packed forms and M[32] = 0, M[34] = 0xE2.
    EXPECT_EQ(mbox(32), 0);
    EXPECT_EQ(mbox(34), 0xE2);
    EXPECT_EQ(m.ExternalIoRead(0xCF8, 4), 0x80001000u) << "the OS's configuration address is restored";
  }
}

// The packed feature values are those the feature registers' gets answer.
TEST_F(RegisterTableTest, PublishesTheFeatureGets) {
  set_cmos(1, 0x60, 0x1A);  // selection 2, mode 3
  set_cmos(1, 0x61, 0x28);  // amount 40
  set_cmos(1, 0x01, static_cast<uint8_t>(cmos(1, 0x01) | 1));
  Publish();
  std::vector<uint8_t> packed = mbox_bytes(781, 8);
  set_mbox(32, 0x97);
  set_mbox(34, 0xE0);
  Call(0x02);
  EXPECT_EQ(mbox_bytes(781, 4), std::vector<uint8_t>(packed.begin(), packed.begin() + 4));
  set_mbox(32, 0x97);
  set_mbox(34, 0xE2);
  Call(0x02);
  EXPECT_EQ(mbox_bytes(785, 4), std::vector<uint8_t>(packed.begin() + 4, packed.end()));
  EXPECT_EQ(mbox_bytes(785, 4), (std::vector<uint8_t>{0x03, 0x00, 0x28, 0x00}));
}

// Once published the table is never written again: a second run with M[135]
// at its published 0x12, or any value outside 1..3, changes nothing.
TEST_F(RegisterTableTest, LaterRunsOutsideTheSubOperationsChangeNothing) {
  Publish();
  for (uint8_t sub : {0x12, 0x00, 0x04, 0xFF}) {
    SCOPED_TRACE("M[135] = " + std::to_string(sub));
    set_mbox(135, sub);
    set_mbox(33, 0x00);
    std::vector<uint8_t> before = mbox_bytes(0, 0x1000);
    auto cmos1 = m.dev().cmos.bank[1];
    m.ClearLogs();
    EXPECT_EQ(Call(0x01), 0);
    EXPECT_EQ(mbox_bytes(0, 0x1000), before);
    EXPECT_EQ(m.dev().cmos.bank[1], cmos1);
    EXPECT_TRUE(m.dev().ec.log.empty());
  }
}

// Sub-operations 2 and 3 set and clear bank 1 index 0x4B bit 4 alone; the
// checksums are not rewritten.
TEST_F(RegisterTableTest, KeepFlagSetAndCleared) {
  Publish();
  set_cmos(1, 0x4B, 0xA5);
  RecordCmosWrites();
  set_mbox(135, 0x02);
  Service0();
  EXPECT_EQ(cmos(1, 0x4B), 0xB5);
  set_mbox(135, 0x03);
  Service0();
  EXPECT_EQ(cmos(1, 0x4B), 0xA5);
  for (const CmosByteWrite& w : cmos_writes) EXPECT_EQ(w.index, 0x4B);
  EXPECT_TRUE(low_sum_valid());
  EXPECT_TRUE(high_sum_valid());
}

// The cycle count as four BCD digits, high digits in M[165]; above 9999 the
// high byte runs past BCD: 655 hundreds are 143 modulo 256, 16 * 14 + 3.
TEST_F(RegisterTableTest, CycleCountInBcd) {
  struct Case {
    uint16_t cycles;
    uint8_t low, high;
  } cases[] = {{1234, 0x34, 0x12}, {99, 0x99, 0x00},   {10000, 0x00, 0xA0},
               {0, 0x00, 0x00},    {9999, 0x99, 0x99}, {65535, 0x35, 0xE3}};
  Publish();
  uint16_t serial = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("cycle count " + std::to_string(c.cycles));
    m.dev().ec.battery.words[0x17] = c.cycles;
    m.dev().ec.battery.words[0x1C] = serial++;  // a new battery each time, so the data is read
    Battery();
    EXPECT_EQ(mbox(164), c.low);
    EXPECT_EQ(mbox(165), c.high);
  }
}

// A full read: both blocks (first 12 bytes, the rest of the area zero), the
// two words low byte first.
TEST_F(RegisterTableTest, BatteryReadFillsTheReply) {
  auto& bat = m.dev().ec.battery;
  bat.words[0x1B] = 0x5ACE;
  bat.words[0x1C] = 0x0A2B;
  bat.words[0x17] = 35;
  bat.blocks[0x30] = {'4', '5', 'N', '1'};
  bat.blocks[0x20] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N'};
  Publish();
  for (unsigned i = 136; i < 166; ++i) set_mbox(i, 0xEE);
  Battery();
  std::vector<uint8_t> want = {'4', '5', 'N', '1', 0,   0,   0,   0,   0,   0,    0,    0,    'A',  'B',  'C',
                               'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 0xCE, 0x5A, 0x2B, 0x0A, 0x35, 0x00};
  EXPECT_EQ(mbox_bytes(136, 30), want);
  EXPECT_EQ(smbus_commands(), (std::vector<uint8_t>{0x1B, 0x1C, 0x30, 0x20, 0x17}));
}

// The same battery read again: only the two identification words are sent
// to the battery and the reply areas keep what they hold.
TEST_F(RegisterTableTest, UnchangedBatteryIsNotReadAgain) {
  Publish();
  Battery();
  for (unsigned i = 136; i < 160; ++i) set_mbox(i, 0x77);
  set_mbox(164, 0x66);
  set_mbox(165, 0x55);
  m.dev().ec.battery.words[0x17] = 4321;
  m.ClearLogs();
  Battery();
  EXPECT_EQ(smbus_commands(), (std::vector<uint8_t>{0x1B, 0x1C}));
  EXPECT_EQ(mbox_bytes(136, 24), std::vector<uint8_t>(24, 0x77));
  EXPECT_EQ(mbox(164), 0x66);
  EXPECT_EQ(mbox(165), 0x55);
}

// Every byte a block's count names is read from the EC; only 12 are stored.
TEST_F(RegisterTableTest, BlockOfTwentyBytesCostsTwentyReads) {
  std::vector<uint8_t> block(20);
  for (unsigned i = 0; i < 20; ++i) block[i] = static_cast<uint8_t>(0x40 + i);
  m.dev().ec.battery.blocks[0x30] = block;
  m.dev().ec.battery.blocks.erase(0x20);  // an empty name block: only its count is read
  Publish();
  m.ClearLogs();
  Battery();
  // Two words (2 reads each after the transaction's own polls and status),
  // the 0x30 count and its 20 bytes, the 0x20 count, the cycle words.
  std::vector<uint8_t> want(block.begin(), block.begin() + 12);
  EXPECT_EQ(mbox_bytes(136, 12), want);
  EXPECT_EQ(mbox_bytes(148, 12), std::vector<uint8_t>(12, 0));
  // Register reads: per transaction one poll and one status read, then the
  // data: 2 + 2 for the words, 1 + 20 and 1 + 0 for the blocks, 2 for the
  // cycle count.
  EXPECT_EQ(ec_register_reads(), 5 * 2 + 2 + 2 + 21 + 1 + 2);
}

// A transaction that does not end done leaves the bytes it would have
// filled; the identification is formed from what M[160..163] hold.
TEST_F(RegisterTableTest, FailingSmbusLeavesTheReply) {
  Publish();
  for (unsigned i = 136; i < 166; ++i) set_mbox(i, 0xEE);
  m.dev().ec.faults.smbus_status = 0x1A;
  Battery();
  // The identification 0xEEEEEEEE differs from the cached 0: the block areas
  // are cleared and stay clear; the words and the cycle count are untouched.
  EXPECT_EQ(mbox_bytes(136, 24), std::vector<uint8_t>(24, 0));
  EXPECT_EQ(mbox_bytes(160, 6), std::vector<uint8_t>(6, 0xEE));
  EXPECT_EQ(smbus_commands(), (std::vector<uint8_t>{0x1B, 0x1C, 0x30, 0x20, 0x17}));

  // A transaction that never finishes gives up after its polls and counts
  // as failed alike.
  m.dev().ec.faults.smbus_status = sim::kSmbStatusDone;
  m.dev().ec.faults.smbus_polls = -1;
  for (unsigned i = 136; i < 166; ++i) set_mbox(i, 0xDD);
  Battery();
  EXPECT_EQ(mbox_bytes(136, 24), std::vector<uint8_t>(24, 0));
  EXPECT_EQ(mbox_bytes(160, 6), std::vector<uint8_t>(6, 0xDD));
}

// An EC that stops answering: each transaction ends at its first
// unanswered poll, and a block at its first unanswered byte, so the
// sub-operation costs one answer bound (16.8 s) a transaction instead of
// 600 (or a block's 255 bytes) of them. What was answered stays stored.
TEST_F(RegisterTableTest, EcThatStopsAnsweringCostsOneAnswerBoundATransaction) {
  const struct {
    const char* name;
    int answered_block_bytes;  // -1: silent from the start
    std::vector<uint8_t> block30;
    int register_reads;  // command 0x90 sent
  } cases[] = {
      // One poll a transaction, nothing else read.
      {"silent from the start", -1, std::vector<uint8_t>(12, 0), 5},
      // The words (poll, status, 2 data each), block 0x30's poll, status,
      // count and three bytes, the unanswered fourth; one poll each after.
      {"silent from block 0x30's fourth byte", 3, {0x40, 0x41, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4 + 4 + 3 + 4 + 1 + 1},
  };
  constexpr uint16_t kData = sim::kEcPortPairs[0].data;
  std::vector<uint8_t> block(20);
  for (unsigned i = 0; i < 20; ++i) block[i] = static_cast<uint8_t>(0x40 + i);
  m.dev().ec.battery.blocks[0x30] = block;
  Publish();
  bool silenced = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.dev().ec.faults.obf_never = false;
    for (unsigned i = 136; i < 166; ++i) set_mbox(i, 0xEE);
    if (c.answered_block_bytes < 0) {
      m.dev().ec.faults.obf_never = true;
    } else {
      // After the driver asks for the block count, the count and the given
      // number of bytes are answered; then the EC falls silent.
      m.hooks().Add({sim::AccessKind::IoWrite, kData, kData, sim::HookTime::After, 0,
                     [this, &c, &silenced](const sim::DriverAccess& a) {
                       if (a.value != sim::kEcRegSmbBlockCount || silenced) return;
                       silenced = true;
                       m.hooks().Add({sim::AccessKind::IoRead, kData, kData, sim::HookTime::After,
                                      static_cast<uint64_t>(1 + c.answered_block_bytes),
                                      [this](const sim::DriverAccess&) { m.dev().ec.faults.obf_never = true; }});
                     }});
    }
    m.ClearLogs();
    uint64_t start = m.clock().now_ns();
    Battery();
    m.hooks().Clear();
    EXPECT_EQ(smbus_commands(), (std::vector<uint8_t>{0x1B, 0x1C, 0x30, 0x20, 0x17}));
    EXPECT_EQ(ec_register_reads(), c.register_reads);
    EXPECT_EQ(mbox_bytes(136, 12), c.block30);
    EXPECT_EQ(mbox_bytes(148, 12), std::vector<uint8_t>(12, 0));   // the name block: cleared, its poll unanswered
    EXPECT_EQ(mbox_bytes(164, 2), std::vector<uint8_t>(2, 0xEE));  // the cycle count: its poll unanswered
    // Each transaction that met the silent EC waited out one answer bound.
    int silent = c.answered_block_bytes < 0 ? 5 : 3;
    EXPECT_LT(m.clock().now_ns() - start, (silent * 17 + 2) * 1'000'000'000ull);
  }
}

// The ready flag kept across a mailbox registration through the keep flag
// makes a first run serve the sub-operation instead of publishing.
TEST_F(RegisterTableTest, KeptInterfaceDoesNotPublish) {
  set_cmos(0, 0x71, 1);
  set_cmos(1, 0x4B, 0x10);
  RegisterMailbox();
  set_mbox(135, 0x03);
  set_mbox(130, 0xEE);
  Service0();
  EXPECT_EQ(mbox(130), 0xEE);
  EXPECT_EQ(cmos(1, 0x4B) & 0x10, 0);
}

}  // namespace
