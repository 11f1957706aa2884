// What the machine keeps of a long run: access counts by address, exact
// however large they grow and wherever they fall, and the records of its
// boots, SMIs and calls, of which a long run keeps the latest.
#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "sim/devices/legacy_regs.h"

namespace {

using sim::AccessKind;

class LongRunTest : public MachineTest {
 protected:
  void Smi(uint8_t sub) {
    m.ExternalIoWrite(sim::kApmStatusPort, sub, 1);
    m.ExternalIoWrite(sim::kApmControlPort, sim::kSwSmiValue, 1);
  }
};

// Counts around the sizes a compact count could overflow at, on both sides
// of a 4 KB page edge and for MSRs; untouched neighbours stay 0, the list
// of counts is in address order, and a clear forgets them all.
TEST_F(LongRunTest, AccessCountsAreExactAtAnySize) {
  const uint64_t edge = sim::kScratchRamBase + 0x1000;
  const struct {
    AccessKind kind;
    uint64_t address;
    uint64_t times;
  } cases[] = {
      {AccessKind::MemRead, edge - 3, 1},    {AccessKind::MemRead, edge, 253},
      {AccessKind::MemRead, edge + 2, 254},  {AccessKind::MemRead, edge + 4, 255},
      {AccessKind::MemWrite, edge + 4, 256}, {AccessKind::MemWrite, edge - 2, 70'000},
      {AccessKind::MsrRead, 0x1A0, 300},     {AccessKind::MsrWrite, 0xC0000080, 2},
  };
  Attach();
  for (const auto& c : cases)
    for (uint64_t i = 0; i < c.times; ++i) switch (c.kind) {
        case AccessKind::MemRead: m.DriverMemRead(c.address, 1); break;
        case AccessKind::MemWrite: m.DriverMemWrite(c.address, 0, 1); break;
        case AccessKind::MsrRead: m.DriverMsrRead(static_cast<uint32_t>(c.address)); break;
        default: m.DriverMsrWrite(static_cast<uint32_t>(c.address), 0); break;
      }
  for (const auto& c : cases) {
    EXPECT_EQ(count(c.kind, c.address), c.times) << sim::AccessKindName(c.kind) << " " << std::hex << c.address;
    EXPECT_EQ(count(c.kind, c.address + 1), 0u) << sim::AccessKindName(c.kind) << " " << std::hex << c.address;
  }
  EXPECT_EQ(count(AccessKind::MemWrite, edge - 3), 0u) << "a read is no write";
  std::vector<std::pair<uint64_t, uint64_t>> reads;
  for (const sim::Machine::AccessCount& c : m.AccessCounts())
    if (c.kind == AccessKind::MemRead) reads.emplace_back(c.address, c.count);
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {edge - 3, 1}, {edge, 253}, {edge + 2, 254}, {edge + 4, 255}};
  EXPECT_EQ(reads, expected);
  m.ClearLogs();
  for (const auto& c : cases) EXPECT_EQ(count(c.kind, c.address), 0u);
  EXPECT_TRUE(m.AccessCounts().empty());
}

// Past the records kept, the oldest go and the numbering goes on; records
// a reader holds stay however many follow; a power-on numbers afresh.
TEST_F(LongRunTest, RecordsKeepTheLatestAndWhatIsHeld) {
  const uint64_t kept = sim::Machine::kSmiRecordsKept;
  Boot();
  ASSERT_EQ(m.smi_record_count(), 1u);
  for (uint64_t i = 0; i < kept + 10; ++i) Smi(0xE4);
  EXPECT_EQ(m.smi_record_count(), kept + 11);
  EXPECT_EQ(m.smi_records().size(), kept);
  EXPECT_EQ(m.smi_records_first(), 11u);
  EXPECT_EQ(m.SmiRecordNumber(10), nullptr);
  ASSERT_NE(m.SmiRecordNumber(11), nullptr);
  EXPECT_EQ(m.SmiRecordNumber(11)->label, "smi 0xe4");
  EXPECT_EQ(m.SmiRecordNumber(kept + 11), nullptr);

  const uint64_t held = m.smi_record_count();
  const int reader = 0, other = 0;
  m.HoldSmiRecordsFrom(&reader, held);
  m.HoldSmiRecordsFrom(&other, held + 1);
  Smi(0xC0);
  for (uint64_t i = 0; i < kept + 5; ++i) Smi(0xE4);
  ASSERT_NE(m.SmiRecordNumber(held), nullptr);
  EXPECT_EQ(m.SmiRecordNumber(held)->label, "smi 0xc0");
  EXPECT_EQ(m.smi_records().size(), kept + 6);
  m.HoldSmiRecordsFrom(&reader, UINT64_MAX);
  m.HoldSmiRecordsFrom(&other, UINT64_MAX);
  Smi(0xE4);
  EXPECT_EQ(m.smi_records().size(), kept);
  EXPECT_EQ(m.smi_records().back().label, "smi 0xe4");

  m.PowerOn();
  EXPECT_EQ(m.smi_record_count(), 0u);
  EXPECT_TRUE(m.smi_records().empty());
}

}  // namespace
