// Service command 0x00: the register-function table published into the
// mailbox once per boot, and the later sub-operations of M[135] (battery
// data over the EC's SMBus, the keep flag in CMOS).
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/devices/ec_regs.h"
#include "sim/devices/pci_regs.h"
#include "unit/mailbox_fixture.h"

namespace {

// The table as its readers are told of it, not as the driver writes it
// down: its group sizes, the entries of groups 1 to 4 that are empty, the
// rule its read and write pairs follow, and example rows of each group and
// each kind (a command byte and a code, a code alone, a command byte alone).
constexpr uint8_t kGroupSizes[] = {15, 26, 43, 24, 19};
constexpr unsigned kEntries = 127, kCommandEntries = 108;

bool EmptyEntry(unsigned i) {
  constexpr struct {
    unsigned first, last;
  } kEmpty[] = {{6, 6}, {10, 11}, {15, 20}, {27, 32}, {35, 40}, {82, 82}, {104, 105}};
  for (const auto& r : kEmpty)
    if (i >= r.first && i <= r.last) return true;
  return false;
}

struct Entry {
  unsigned entry;
  uint8_t command;
  uint32_t code;
};
const Entry kExampleRows[] = {
    {0, 0x12, 0xFE00002A},   {1, 0x00, 0xFF000042},  {14, 0x00, 0xFF0000BA},  // group 1
    {21, 0x00, 0xFE000047},  {22, 0x99, 0},          {34, 0x3B, 0xFF0000C5},  // group 2
    {41, 0x15, 0xF300050E},  {57, 0x97, 0xF3000150}, {58, 0x98, 0xF4000150},  // group 3
    {68, 0x35, 0xF400015D},  {83, 0x01, 0},          {84, 0x00, 0xF300010D},  // group 4
    {107, 0x00, 0xF4000167},
};
constexpr unsigned kWithheld[] = {57, 58};  // the feature registers' entries, withheld by SetupData[601] = 1

// Pairs whose first command reads and second writes: the reader's code has
// the top byte 0xFE or 0xF3, the writer's the same code with 0xFF or 0xF4.
constexpr struct { uint8_t read, write; } kReadWritePairs[] = {{0x97, 0x98}, {0x37, 0x38}, {0x3A, 0x3B}, {0x3F, 0x40}};

// Command bytes nothing on this machine serves, published all the same.
constexpr uint8_t kUnservedCommands[] = {0x0C, 0x1E, 0x22, 0x3C, 0x3D, 0x99, 0x9A, 0x9E};

// Group 5, values without a command byte (114, the flash word, the tests
// set): examples, and 115 made of the platform tag 1666.
const std::map<unsigned, uint32_t> kExampleValues = {
    {108, 0x00000000}, {109, 0x00000001}, {115, 0xFF100000 + 1666}, {124, 0x00640005}, {126, 0x00000100}};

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
  // The table as the mailbox holds it, held against what its readers are
  // told; entries 57 and 58 withheld when asked.
  void ExpectTable(uint32_t flashWord, bool withheld) {
    EXPECT_EQ(mbox_bytes(130, 5), std::vector<uint8_t>(std::begin(kGroupSizes), std::end(kGroupSizes)));
    unsigned total = 0;
    for (uint8_t n : kGroupSizes) total += n;
    ASSERT_EQ(total, kEntries);
    ASSERT_EQ(total - kGroupSizes[4], kCommandEntries);
    std::vector<uint8_t> command(kCommandEntries);
    std::vector<uint32_t> code(kEntries);
    for (unsigned i = 0; i < kEntries; ++i) {
      if (i < kCommandEntries) command[i] = mbox(135 + i);
      code[i] = mbox32(263 + 4 * i);
    }
    auto is_withheld = [&](unsigned i) {
      return withheld && std::find(std::begin(kWithheld), std::end(kWithheld), i) != std::end(kWithheld);
    };
    for (unsigned i = 0; i < kCommandEntries; ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      bool empty = command[i] == 0 && code[i] == 0;
      EXPECT_EQ(empty, EmptyEntry(i) || is_withheld(i));
    }
    for (const Entry& e : kExampleRows) {
      SCOPED_TRACE("entry " + std::to_string(e.entry));
      bool gone = is_withheld(e.entry);
      EXPECT_EQ(command[e.entry], gone ? 0 : e.command);
      EXPECT_EQ(code[e.entry], gone ? 0 : e.code);
    }
    for (const auto& p : kReadWritePairs) {
      if (withheld && p.read == 0x97) continue;
      SCOPED_TRACE(fmt::format("commands 0x{:02X}/0x{:02X}", p.read, p.write));
      auto read = std::find(command.begin(), command.end(), p.read);
      auto write = std::find(command.begin(), command.end(), p.write);
      ASSERT_NE(read, command.end());
      ASSERT_NE(write, command.end());
      uint32_t read_code = code[read - command.begin()], write_code = code[write - command.begin()];
      EXPECT_TRUE(read_code >> 24 == 0xFE || read_code >> 24 == 0xF3) << std::hex << read_code;
      EXPECT_EQ(write_code, read_code + 0x01000000) << std::hex << read_code;
    }
    for (uint8_t c : kUnservedCommands)
      EXPECT_NE(std::find(command.begin(), command.end(), c), command.end()) << "command byte " << int(c);
    for (const auto& [entry, value] : kExampleValues) EXPECT_EQ(code[entry], value) << "entry " << entry;
    EXPECT_EQ(code[114], flashWord);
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
