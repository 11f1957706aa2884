// Diagnostic words against a caller that rewrites the mailbox while the
// word runs, as a second processor could: the word works on the request as
// it read it once.
#include "unit/mailbox_fixture.h"

namespace {

constexpr uint64_t kEntry = 0x10000100;  // scratch RAM
constexpr uint64_t kTable = 0x10000200;
constexpr uint64_t kSmrr = 0x02000000;  // the default machine's SMRR base

class DiagnosticWordsTest : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    std::vector<uint8_t> entry(32), table(64);
    for (unsigned i = 0; i < entry.size(); ++i) entry[i] = static_cast<uint8_t>(0x40 + i);
    entry[0x16] = 0x40;  // structure table length 0x0040
    entry[0x17] = 0x00;
    for (unsigned i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(0x80 + i);
    m.WriteBytes(kEntry, entry);
    m.WriteBytes(kTable, table);
    set_setup32(proto::kSetupSmbiosEntry, kEntry);
    set_setup32(proto::kSetupSmbiosTable, kTable);
  }

  // ":WORD:" and four parameter bytes, ':' ... 0x99 in M[65].
  void Request(const char* word, uint32_t param) {
    fill_data(0xAA);
    set_mbox(34, {':', uint8_t(word[0]), uint8_t(word[1]), uint8_t(word[2]), ':'});
    for (unsigned i = 0; i < 4; ++i) set_mbox(39 + i, static_cast<uint8_t>(param >> (8 * i)));
    set_mbox(65, 0x99);
    set_mbox(32, 0x1D);
  }

  // After the driver's k-th read of any byte of M[39..42] in this call, the
  // caller writes `value` little-endian into M[39..42] (k = 0: never).
  void RewriteParamsAfterRead(unsigned k, uint32_t value) {
    m.SetTraceSink([this, k, value, seen = 0u](const sim::TraceEvent& e) mutable {
      uint64_t first = m.mailbox_base() + 39;
      if (e.kind != sim::AccessKind::MemRead || e.address < first || e.address >= first + 4 || ++seen != k) return;
      for (unsigned i = 0; i < 4; ++i) m.ExternalMemWrite(first + i, (value >> (8 * i)) & 0xFF, 1);
    });
  }

  uint64_t smram_reads() const {
    uint64_t n = 0;
    for (uint64_t a = kSmrr - 64; a < kSmrr + 64; ++a) n += count(sim::AccessKind::MemRead, a);
    return n;
  }
};

// The address checked is the address copied from. Whenever the caller
// rewrites R during the call, the reply is the answer for the old R or for
// the new one, never a copy from an address that was not checked.
TEST_F(DiagnosticWordsTest, SmbiosWindowCopiesOnlyFromTheAddressItChecked) {
  struct Case {
    const char* name;
    uint32_t r, rewritten;
    std::vector<uint8_t> old_reply, new_reply;  // M[34..37]
  };
  std::vector<uint8_t> entry = m.ReadBytes(kEntry, 4);
  std::vector<uint8_t> table = m.ReadBytes(kTable + 8, 4);
  const std::vector<uint8_t> zero = {0, 0, 0, 0};
  const Case cases[] = {
      {"EntryThenSmram", static_cast<uint32_t>(kEntry), static_cast<uint32_t>(kSmrr), entry, zero},
      {"TableThenSmramEdge", static_cast<uint32_t>(kTable + 8), static_cast<uint32_t>(kSmrr - 16), table, zero},
      {"OutsideThenEntry", 0x10000400, static_cast<uint32_t>(kEntry), zero, entry},
  };
  for (const Case& c : cases) {
    for (unsigned k = 0; k <= 12; ++k) {
      SCOPED_TRACE(::testing::Message() << c.name << ", rewritten after read " << k);
      Request("USM", c.r);
      m.ClearLogs();
      RewriteParamsAfterRead(k, c.rewritten);
      EXPECT_EQ(Call(0x02), 1);
      m.SetTraceSink(nullptr);
      EXPECT_EQ(mbox(32), 0);
      std::vector<uint8_t> reply = mbox_bytes(34, 4);
      EXPECT_TRUE(reply == c.old_reply || reply == c.new_reply);
      EXPECT_EQ(smram_reads(), 0u);
    }
  }
}

// "CM1" dumps from the index it was given, although its own reply
// overwrites M[39] on the way.
TEST_F(DiagnosticWordsTest, CmosDumpKeepsItsFirstIndex) {
  for (unsigned i = 0; i < 31; ++i) set_cmos(1, 0x40 + i, static_cast<uint8_t>(0xC0 + i));
  Request("CM1", 0x40);
  EXPECT_EQ(Call(0x02), 1);
  m.SetTraceSink(nullptr);
  std::vector<uint8_t> want;
  for (unsigned i = 0; i < 31; ++i) want.push_back(static_cast<uint8_t>(0xC0 + i));
  want.push_back(':');
  EXPECT_EQ(mbox_bytes(34, 32), want);
}

}  // namespace
