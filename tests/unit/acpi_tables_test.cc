// The default machine's ACPI tables, read from memory as an OS finds them
// from SetupData: every checksum valid, both lists holding the same
// entries with zero room behind them, the FADT leading to the DSDT, the
// vendor table listed in both, the key table hidden and unlisted, the
// alternative image where SetupData says, and nothing in SMRAM, in the
// scripts' RAM or on top of another table.
#include <algorithm>
#include <cstring>
#include <string>

#include "sim/firmware_memory.h"
#include "sim/fw/acpi_tables.h"
#include "unit/machine_fixture.h"

namespace {

class DefaultAcpiTablesTest : public MachineTest {
 protected:
  uint64_t u(uint64_t address, unsigned size) { return m.ExternalMemRead(address, size); }
  uint64_t setup(uint32_t offset) { return u(m.setup_base() + offset, 4); }
  std::string text(uint64_t address, size_t n) {
    std::vector<uint8_t> b = m.ReadBytes(address, n);
    return std::string(b.begin(), b.end());
  }
  uint32_t length(uint64_t table) { return static_cast<uint32_t>(u(table + sim::kAcpiLengthOffset, 4)); }
  uint8_t sum(uint64_t address, uint64_t n) {
    std::vector<uint8_t> b = m.ReadBytes(address, n);
    return sim::ByteSum(b, 0, b.size());
  }
  std::vector<uint64_t> entries(uint64_t list, unsigned width) {
    std::vector<uint64_t> e;
    for (uint32_t off = sim::kAcpiHeaderSize; off < length(list); off += width) e.push_back(u(list + off, width));
    return e;
  }
  uint64_t rsdp() { return setup(sim::kSetupRsdpAddress); }
  uint64_t rsdt() { return u(rsdp() + sim::kRsdpRsdtOffset, 4); }
  uint64_t xsdt() { return u(rsdp() + sim::kRsdpXsdtOffset, 8); }
};

TEST_F(DefaultAcpiTablesTest, RootPointerLeadsToBothLists) {
  uint64_t r = rsdp();
  ASSERT_NE(r, 0u);
  EXPECT_EQ(text(r, 8), "RSD PTR ");
  EXPECT_EQ(u(r + 15, 1), 2u) << "revision 2: RSDT and XSDT";
  EXPECT_EQ(u(r + sim::kRsdpLengthOffset, 4), sim::kRsdpSize);
  EXPECT_EQ(sum(r, sim::kRsdpFirstChecksumSize), 0) << "first checksum";
  EXPECT_EQ(sum(r, sim::kRsdpSize), 0) << "extended checksum";
  EXPECT_EQ(text(rsdt(), 4), "RSDT");
  EXPECT_EQ(text(xsdt(), 4), "XSDT");
  EXPECT_LT(xsdt(), 1ULL << 32);
}

TEST_F(DefaultAcpiTablesTest, ListsHoldTheSameEntriesWithRoomBehind) {
  std::vector<uint64_t> r = entries(rsdt(), 4);
  std::vector<uint64_t> x = entries(xsdt(), 8);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r, x);
  EXPECT_EQ(length(rsdt()), sim::kAcpiHeaderSize + 4 * r.size());
  EXPECT_EQ(length(xsdt()), sim::kAcpiHeaderSize + 8 * x.size());
  EXPECT_EQ(u(rsdt() + length(rsdt()), 4), 0u) << "room for one more RSDT entry";
  EXPECT_EQ(u(xsdt() + length(xsdt()), 8), 0u) << "room for one more XSDT entry";
  EXPECT_EQ(text(r[0], 4), "FACP") << "the FADT is the first entry";
  for (uint64_t e : r) {
    SCOPED_TRACE(text(e, 4));
    EXPECT_EQ(sum(e, length(e)), 0);
  }
}

TEST_F(DefaultAcpiTablesTest, FadtLeadsToTheDsdtByBothFields) {
  uint64_t fadt = entries(rsdt(), 4)[0];
  ASSERT_GE(length(fadt), sim::kFadtXDsdtOffset + 8);
  uint64_t dsdt = u(fadt + sim::kFadtDsdtOffset, 4);
  EXPECT_EQ(u(fadt + sim::kFadtXDsdtOffset, 8), dsdt);
  EXPECT_EQ(text(dsdt, 4), "DSDT");
  EXPECT_EQ(sum(dsdt, length(dsdt)), 0);
}

TEST_F(DefaultAcpiTablesTest, VendorTableIsListedInBoth) {
  const std::string oem_table_id("PavRun\0\0", 8);
  int found = 0;
  for (uint64_t e : entries(rsdt(), 4))
    if (text(e + sim::kAcpiOemIdOffset, 6) == "QORVEL" && text(e + sim::kAcpiOemTableIdOffset, 8) == oem_table_id) {
      ++found;
      std::vector<uint64_t> x = entries(xsdt(), 8);
      EXPECT_NE(std::find(x.begin(), x.end(), e), x.end());
      EXPECT_NE(e, entries(rsdt(), 4)[0]) << "not the first entry";
    }
  EXPECT_EQ(found, 1);
}

TEST_F(DefaultAcpiTablesTest, KeyTableIsHiddenAndUnlisted) {
  uint64_t t = setup(sim::kSetupKeyTableAddress);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(text(t, 4), "MDSM");
  EXPECT_EQ(length(t), sim::kKeyTableLength);
  EXPECT_EQ(u(t + sim::kAcpiChecksumOffset, 1), sim::kKeyTableHiddenChecksum);
  EXPECT_EQ(m.ReadBytes(t + sim::kAcpiHeaderSize, sim::kKeyTableBodySize), std::vector<uint8_t>(49, 0xFF));
  EXPECT_EQ(sum(t, sim::kKeyTableLength), 0) << "the fixed checksum byte balances the hidden table";
  std::vector<uint64_t> r = entries(rsdt(), 4), x = entries(xsdt(), 8);
  EXPECT_EQ(std::find(r.begin(), r.end(), t), r.end());
  EXPECT_EQ(std::find(x.begin(), x.end(), t), x.end());
}

TEST_F(DefaultAcpiTablesTest, ImageIsADsdtShorterThanTheOne) {
  uint64_t image = setup(sim::kSetupImageAddress);
  uint64_t image_length = setup(sim::kSetupImageLength);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(text(image, 4), "DSDT");
  EXPECT_EQ(length(image), image_length);
  EXPECT_EQ(sum(image, image_length), 0);
  uint64_t dsdt = u(entries(rsdt(), 4)[0] + sim::kFadtDsdtOffset, 4);
  EXPECT_LT(image_length, length(dsdt)) << "a switch fills the rest of the DSDT";
  EXPECT_NE(m.ReadBytes(image + sim::kAcpiHeaderSize, 8), m.ReadBytes(dsdt + sim::kAcpiHeaderSize, 8));
}

// Every table the walk finds (lists with their room) lies in RAM, outside
// SMRAM and the scripts' RAM, and overlaps no other.
TEST_F(DefaultAcpiTablesTest, TablesApartAndOutsideSmramAndScratch) {
  std::vector<sim::AcpiTableView> tables = sim::WalkAcpiTables(m);
  ASSERT_EQ(tables.size(), 9u);
  struct Span {
    uint64_t first, end;
  };
  std::vector<Span> spans;
  for (const sim::AcpiTableView& v : tables) {
    SCOPED_TRACE(v.signature + " " + v.via);
    EXPECT_TRUE(v.valid);
    uint64_t room = v.signature == "RSDT" ? 4 : v.signature == "XSDT" ? 8 : 0;
    Span s{v.address, v.address + v.length + room};
    EXPECT_TRUE(m.memory().IsMapped(s.first, s.end - s.first));
    EXPECT_TRUE(s.end <= sim::kSmramBase || s.first >= sim::kSmramBase + sim::kSmramSize);
    EXPECT_TRUE(s.end <= sim::kScratchRamBase || s.first >= sim::kScratchRamBase + sim::kScratchRamSize);
    for (const Span& o : spans) EXPECT_TRUE(s.end <= o.first || s.first >= o.end) << std::hex << s.first;
    spans.push_back(s);
  }
}

// The walk and single views are kept from call to call while memory stays
// as they read it: a write to any page they read shows in the next ones,
// by the outside world's accesses or through a view of RAM (the sweep's
// second processor), and a write elsewhere (the mailbox) leaves them be.
TEST_F(DefaultAcpiTablesTest, WalkFollowsEveryWriteToWhatItRead) {
  const sim::AcpiLayout& at = sim::kDefaultAcpiLayout;
  auto summary = [&] {
    std::string out;
    for (const sim::AcpiTableView& v : sim::WalkAcpiTables(m))
      out += v.signature + "@" + std::to_string(v.address) + (v.valid ? "+" : "-") + v.via + ";";
    for (uint64_t table : {at.dsdt, at.vendor}) out += sim::ViewAcpiTable(m, table).valid ? "+" : "-";
    return out;
  };
  struct Case {
    const char* name;
    uint64_t address;
    bool through_view, shows;
  };
  const Case cases[] = {
      {"mailbox data byte", m.mailbox_base() + 40, false, false},
      {"mailbox data byte, through a view", m.mailbox_base() + 40, true, false},
      {"DSDT checksum", at.dsdt + sim::kAcpiChecksumOffset, false, true},
      {"vendor table's last byte, through a view", at.vendor + 63, true, true},
      {"RSDP's RSDT address", at.rsdp + sim::kRsdpRsdtOffset, false, true},
      {"SetupData's key table address", m.setup_base() + sim::kSetupKeyTableAddress, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = summary();
    auto flip = [&] {
      if (c.through_view)
        *m.memory().RamPointer(c.address, 1) ^= 0xFF;
      else
        m.ExternalMemWrite(c.address, m.ExternalMemRead(c.address, 1) ^ 0xFF, 1);
    };
    flip();
    EXPECT_EQ(summary() != before, c.shows);
    flip();
    EXPECT_EQ(summary(), before);
  }
}

}  // namespace
