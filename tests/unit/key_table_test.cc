// The key table at SetupData[631..634], published (mode 1) and hidden
// (mode 2) on a booted default machine: the table itself, its entries in
// the RSDT and the XSDT, every checksum; and no table changed when any
// address or length aims the work at SMRAM or is out of bounds.
#include <string>

#include "protocol/caller_protocol.h"
#include "services/key_table.h"
#include "sim/firmware_memory.h"
#include "sim/fw/acpi_tables.h"
#include "unit/machine_fixture.h"

namespace {

constexpr sim::AcpiLayout kAt = sim::kDefaultAcpiLayout;
constexpr uint64_t kKeyRecord = proto::kFlashKeyRecord;  // the key store's data item in flash
constexpr uint64_t kAreaSize = 0x600;                    // every default ACPI table lies in [kAt.rsdp, + this)
constexpr uint32_t kT = kAt.key_table;

class KeyTableTest : public MachineTest {
 public:
  explicit KeyTableTest(sim::MachineConfig c = sim::DefaultMachineConfig()) : MachineTest(std::move(c)) {}
  void SetUp() override {
    ASSERT_EQ(Boot().inner_status, 0u);
    Attach();
  }

  uint64_t u(uint64_t address, unsigned size) { return m.ExternalMemRead(address, size); }
  void put(uint64_t address, uint64_t v, unsigned size) { m.ExternalMemWrite(address, v, size); }
  void put_setup(uint32_t offset, uint32_t v) { put(m.setup_base() + offset, v, 4); }
  std::string sig(uint64_t table) {
    std::vector<uint8_t> b = m.ReadBytes(table, 4);
    return std::string(b.begin(), b.end());
  }
  uint32_t length(uint64_t table) { return static_cast<uint32_t>(u(table + sim::kAcpiLengthOffset, 4)); }
  bool valid(uint64_t table) { return sim::ViewAcpiTable(m, table).valid; }
  std::vector<uint8_t> body() { return m.ReadBytes(kT + sim::kAcpiHeaderSize, sim::kKeyTableBodySize); }
  std::vector<uint64_t> rsdt() { return sim::AcpiListEntries(m, 4); }
  std::vector<uint64_t> xsdt() { return sim::AcpiListEntries(m, 8); }
  std::vector<uint8_t> area() { return m.ReadBytes(kAt.rsdp, kAreaSize); }

  // Rewrites a list at its default address: entries, length, checksum, and
  // zero room for one more entry behind it.
  void SetList(uint64_t list, unsigned width, const std::vector<uint32_t>& entries) {
    uint32_t n = sim::kAcpiHeaderSize + width * static_cast<uint32_t>(entries.size());
    put(list + sim::kAcpiLengthOffset, n, 4);
    for (size_t i = 0; i < entries.size(); ++i) put(list + sim::kAcpiHeaderSize + width * i, entries[i], width);
    put(list + n, 0, width);
    Seal(list);
  }
  void SetLists(const std::vector<uint32_t>& entries) {
    SetList(kAt.rsdt, 4, entries);
    SetList(kAt.xsdt, 8, entries);
  }
  void Seal(uint64_t table) {
    put(table + sim::kAcpiChecksumOffset, 0, 1);
    std::vector<uint8_t> b = m.ReadBytes(table, length(table));
    put(table + sim::kAcpiChecksumOffset, static_cast<uint8_t>(0x100 - sim::ByteSum(b, 0, b.size())), 1);
  }
  // The data item in flash, stored as each byte XOR its offset.
  void StoreItem(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> stored(plain.size());
    for (size_t i = 0; i < plain.size(); ++i) stored[i] = static_cast<uint8_t>(plain[i] ^ i);
    m.dev().flash.Program(kKeyRecord, stored);
  }
  static std::vector<uint8_t> Item(uint8_t seed) {
    std::vector<uint8_t> v(sim::kKeyTableBodySize);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
    return v;
  }
  void ExpectListsValid() {
    EXPECT_TRUE(valid(kAt.rsdt));
    EXPECT_TRUE(valid(kAt.xsdt));
  }
};

TEST_F(KeyTableTest, PublishListsTheTableLastAndFillsTheBody) {
  StoreItem(Item(0x30));
  services::KeyTable(services::kKeyTablePublish);
  EXPECT_EQ(sig(kT), "MSDM");
  EXPECT_EQ(length(kT), sim::kKeyTableLength);
  EXPECT_EQ(body(), Item(0x30));
  EXPECT_TRUE(valid(kT));
  std::vector<uint64_t> want = {kAt.fadt, kAt.vendor, kAt.hpet, kT};
  EXPECT_EQ(rsdt(), want);
  EXPECT_EQ(xsdt(), want);
  EXPECT_EQ(u(kAt.xsdt + 60 + 4, 4), 0u) << "the XSDT entry's high half is 0";
  ExpectListsValid();
}

// The second publish adds no entries; it refreshes body, length and checksum.
TEST_F(KeyTableTest, PublishTwiceListsOnce) {
  StoreItem(Item(1));
  services::KeyTable(services::kKeyTablePublish);
  std::vector<uint8_t> rsdt_bytes = m.ReadBytes(kAt.rsdt, 64), xsdt_bytes = m.ReadBytes(kAt.xsdt, 80);
  StoreItem(Item(0x99));
  put(kT + sim::kAcpiLengthOffset, 40, 4);
  services::KeyTable(services::kKeyTablePublish);
  EXPECT_EQ(m.ReadBytes(kAt.rsdt, 64), rsdt_bytes);
  EXPECT_EQ(m.ReadBytes(kAt.xsdt, 80), xsdt_bytes);
  EXPECT_EQ(body(), Item(0x99));
  EXPECT_EQ(length(kT), sim::kKeyTableLength);
  EXPECT_TRUE(valid(kT));
}

// Publish then hide gives back every byte of the power-on tables: lists,
// their room, and the key table as it was hidden.
TEST_F(KeyTableTest, PublishThenHideRestoresEverything) {
  std::vector<uint8_t> before = area();
  StoreItem(Item(5));
  services::KeyTable(services::kKeyTablePublish);
  ASSERT_NE(area(), before);
  services::KeyTable(services::kKeyTableHide);
  EXPECT_EQ(area(), before);
  EXPECT_EQ(sig(kT), "MDSM");
  EXPECT_TRUE(valid(kT));
  ExpectListsValid();
}

TEST_F(KeyTableTest, HidingAnUnlistedTableRenamesAndFillsOnly) {
  put(kT, 0x4D44534D, 4);  // "MSDM", listed nowhere
  std::vector<uint8_t> rsdt_bytes = m.ReadBytes(kAt.rsdt, 64), xsdt_bytes = m.ReadBytes(kAt.xsdt, 80);
  services::KeyTable(services::kKeyTableHide);
  EXPECT_EQ(sig(kT), "MDSM");
  EXPECT_EQ(body(), std::vector<uint8_t>(49, 0xFF));
  EXPECT_EQ(u(kT + sim::kAcpiChecksumOffset, 1), sim::kKeyTableHiddenChecksum);
  EXPECT_EQ(m.ReadBytes(kAt.rsdt, 64), rsdt_bytes);
  EXPECT_EQ(m.ReadBytes(kAt.xsdt, 80), xsdt_bytes);
}

// The second hide only refills the body and sets the fixed checksum byte.
TEST_F(KeyTableTest, HidingTwice) {
  services::KeyTable(services::kKeyTablePublish);
  services::KeyTable(services::kKeyTableHide);
  std::vector<uint8_t> lists = m.ReadBytes(kAt.rsdt, 0xC0);
  m.WriteBytes(kT + sim::kAcpiHeaderSize, std::vector<uint8_t>(49, 0x11));
  put(kT + sim::kAcpiChecksumOffset, 0x22, 1);
  put(kT + sim::kAcpiLengthOffset, 99, 4);
  services::KeyTable(services::kKeyTableHide);
  EXPECT_EQ(sig(kT), "MDSM");
  EXPECT_EQ(body(), std::vector<uint8_t>(49, 0xFF));
  EXPECT_EQ(u(kT + sim::kAcpiChecksumOffset, 1), sim::kKeyTableHiddenChecksum);
  EXPECT_EQ(length(kT), 99u) << "a hide leaves the length";
  EXPECT_EQ(m.ReadBytes(kAt.rsdt, 0xC0), lists);
}

// Where T stands in the lists when it is hidden, and what is left.
struct HideCase {
  const char* name;
  std::vector<uint32_t> before;
  std::vector<uint64_t> rsdt_after;
  std::vector<uint64_t> xsdt_after;
};

class KeyTableHideTest : public ::testing::WithParamInterface<HideCase>, public KeyTableTest {};

TEST_P(KeyTableHideTest, EntriesLeftAfterTheHide) {
  const HideCase& c = GetParam();
  SetLists(c.before);
  put(kT, 0x4D44534D, 4);  // "MSDM"
  services::KeyTable(services::kKeyTableHide);
  EXPECT_EQ(sig(kT), "MDSM");
  EXPECT_EQ(rsdt(), c.rsdt_after);
  EXPECT_EQ(xsdt(), c.xsdt_after);
  ExpectListsValid();
  // The entries dropped off the end read 0.
  for (size_t i = c.rsdt_after.size(); i < c.before.size(); ++i) EXPECT_EQ(u(kAt.rsdt + 36 + 4 * i, 4), 0u) << i;
  for (size_t i = c.xsdt_after.size(); i < c.before.size(); ++i) EXPECT_EQ(u(kAt.xsdt + 36 + 8 * i, 8), 0u) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, KeyTableHideTest,
    ::testing::Values(
        HideCase{"Last",
                 {kAt.fadt, kAt.vendor, kAt.hpet, kT},
                 {kAt.fadt, kAt.vendor, kAt.hpet},
                 {kAt.fadt, kAt.vendor, kAt.hpet}},
        HideCase{"MiddleTakesTheLast",
                 {kAt.fadt, kT, kAt.vendor, kAt.hpet},
                 {kAt.fadt, kAt.hpet, kAt.vendor},
                 {kAt.fadt, kAt.hpet, kAt.vendor}},
        HideCase{"SecondOfTwo", {kAt.fadt, kT}, {kAt.fadt}, {kAt.fadt}},
        // The RSDT loses 8 bytes, the XSDT only 8 (one entry).
        HideCase{"ZeroBeforeTheLast", {kAt.fadt, kAt.vendor, 0, kT}, {kAt.fadt, kAt.vendor}, {kAt.fadt, kAt.vendor, 0}},
        HideCase{
            "FirstIsNeverRemoved", {kT, kAt.vendor, kAt.hpet}, {kT, kAt.vendor, kAt.hpet}, {kT, kAt.vendor, kAt.hpet}},
        // Only the last of two entries is dropped.
        HideCase{"ListedTwice", {kAt.fadt, kT, kAt.vendor, kT}, {kAt.fadt, kT, kAt.vendor}, {kAt.fadt, kT, kAt.vendor}},
        HideCase{"Unlisted",
                 {kAt.fadt, kAt.vendor, kAt.hpet},
                 {kAt.fadt, kAt.vendor, kAt.hpet},
                 {kAt.fadt, kAt.vendor, kAt.hpet}}),
    [](const ::testing::TestParamInfo<HideCase>& i) { return std::string(i.param.name); });

// The XSDT is searched whether or not the RSDT held T.
TEST_F(KeyTableTest, XsdtSearchedWhenTheRsdtDoesNotHoldIt) {
  SetList(kAt.rsdt, 4, {kAt.fadt, kAt.vendor});
  SetList(kAt.xsdt, 8, {kAt.fadt, kAt.vendor, kT});
  put(kT, 0x4D44534D, 4);
  services::KeyTable(services::kKeyTableHide);
  EXPECT_EQ(rsdt(), (std::vector<uint64_t>{kAt.fadt, kAt.vendor}));
  EXPECT_EQ(xsdt(), (std::vector<uint64_t>{kAt.fadt, kAt.vendor}));
  ExpectListsValid();
}

// A T named neither MSDM nor MDSM keeps its name and gets no entries.
TEST_F(KeyTableTest, PublishingAnotherSignatureWritesBodyLengthChecksumOnly) {
  put(kT, 0x44434241, 4);  // "ABCD"
  put(kT + sim::kAcpiLengthOffset, 0, 4);
  StoreItem(Item(0x42));
  std::vector<uint8_t> lists = m.ReadBytes(kAt.rsdt, 0xC0);
  services::KeyTable(services::kKeyTablePublish);
  EXPECT_EQ(sig(kT), "ABCD");
  EXPECT_EQ(body(), Item(0x42));
  EXPECT_EQ(length(kT), sim::kKeyTableLength);
  EXPECT_TRUE(valid(kT));
  EXPECT_EQ(m.ReadBytes(kAt.rsdt, 0xC0), lists);
}

TEST_F(KeyTableTest, OtherModesDoNothing) {
  std::vector<uint8_t> before = area();
  for (uint8_t mode : {0, 3, 0x81, 0xFF}) {
    services::KeyTable(mode);
    EXPECT_EQ(area(), before) << int(mode);
  }
}

// --- Addresses and lengths the work must not follow ---

constexpr uint64_t kSmram = sim::kSmramBase;
constexpr uint64_t kPlantBase = kSmram - 0x1000;  // RAM planted around SMRAM's start
constexpr uint64_t kPlantSize = 0x2000;
constexpr uint64_t kScratch = sim::kScratchRamBase;
constexpr uint64_t kScratchUsed = 0x400;
constexpr uint64_t kLowSize = 0x100;

sim::MachineConfig WithSmramRam() {
  sim::MachineConfig c = sim::DefaultMachineConfig();
  c.ram.push_back({"smram", kPlantBase, kPlantSize});
  c.ram.push_back({"low", 0, kLowSize});  // so that a table at address 0 could be written
  return c;
}

class KeyTableRefusedTest;

// One address or length aimed where the work must not go. A near miss
// is the same move just short of the limit: there the work is done. A
// limit of the room behind a list holds for a publish only: a hide adds no
// entry, and does its work there.
struct Aim {
  const char* name;
  void (*apply)(KeyTableRefusedTest& t);
  bool near_miss;
  bool room_only = false;
};

class KeyTableRefusedTest : public ::testing::WithParamInterface<Aim>, public KeyTableTest {
 public:
  KeyTableRefusedTest() : KeyTableTest(WithSmramRam()) {}

  // Moves a copy of the table at from (n bytes) to to and points field
  // (a SetupData offset, or an RSDP offset when rsdp_field) at it.
  void Move(uint64_t from, uint64_t n, uint64_t to, uint32_t field, unsigned width, bool rsdp_field) {
    m.WriteBytes(to, m.ReadBytes(from, n));
    if (rsdp_field)
      put(kAt.rsdp + field, to, width);
    else
      put_setup(field, static_cast<uint32_t>(to));
  }
  // The RSDT (width 4) or XSDT (width 8) copied to address to, its room included.
  void MoveList(unsigned width, uint64_t to) {
    uint64_t list = width == 4 ? kAt.rsdt : kAt.xsdt;
    Move(list, length(list) + width, to, width == 4 ? sim::kRsdpRsdtOffset : sim::kRsdpXsdtOffset, width, true);
  }
  // The list copied into scratch RAM with zeros behind it and length n.
  void LongList(unsigned width, uint32_t n) {
    MoveList(width, kScratch);
    put(kScratch + sim::kAcpiLengthOffset, n, 4);
  }
  // Places the list so that its room ends gap bytes below SMRAM (its last
  // byte in SMRAM when gap is negative).
  void ListBelowSmram(unsigned width, int64_t gap) {
    uint64_t list = width == 4 ? kAt.rsdt : kAt.xsdt;
    MoveList(width, kSmram - gap - length(list) - width);
  }
  std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s = area();
    for (auto [base, size] : {std::pair{kPlantBase, kPlantSize}, {kScratch, kScratchUsed}, {uint64_t{0}, kLowSize}}) {
      std::vector<uint8_t> b = m.ReadBytes(base, size);
      s.insert(s.end(), b.begin(), b.end());
    }
    return s;
  }
  std::vector<uint8_t> smram() { return m.ReadBytes(kSmram, kPlantBase + kPlantSize - kSmram); }
  void Check(uint8_t mode) {
    std::vector<uint8_t> before = snapshot(), smram_before = smram();
    services::KeyTable(mode);
    if (GetParam().near_miss || (GetParam().room_only && mode == services::kKeyTableHide))
      EXPECT_NE(snapshot(), before) << "just outside the limit the work is done";
    else
      EXPECT_EQ(snapshot(), before) << "no table changed, nothing in SMRAM written";
    EXPECT_EQ(smram(), smram_before);
  }
};

TEST_P(KeyTableRefusedTest, PublishChangesNothing) {
  StoreItem(Item(3));
  GetParam().apply(*this);
  Check(services::kKeyTablePublish);
}

TEST_P(KeyTableRefusedTest, HideChangesNothing) {
  services::KeyTable(services::kKeyTablePublish);
  ASSERT_EQ(sig(kT), "MSDM");
  GetParam().apply(*this);
  Check(services::kKeyTableHide);
}

using T = KeyTableRefusedTest;
INSTANTIATE_TEST_SUITE_P(
    Aims, KeyTableRefusedTest,
    ::testing::Values(
        Aim{"RsdpInSmram", [](T& t) { t.Move(kAt.rsdp, 36, kSmram + 0x100, sim::kSetupRsdpAddress, 4, false); }, false},
        Aim{"RsdpReachingSmram", [](T& t) { t.Move(kAt.rsdp, 36, kSmram - 31, sim::kSetupRsdpAddress, 4, false); },
            false},
        Aim{"RsdpJustBelowSmram", [](T& t) { t.Move(kAt.rsdp, 36, kSmram - 36, sim::kSetupRsdpAddress, 4, false); },
            true},
        Aim{"RsdtInSmram", [](T& t) { t.MoveList(4, kSmram + 0x200); }, false},
        Aim{"RsdtRoomReachingSmram", [](T& t) { t.ListBelowSmram(4, -1); }, false, true},
        Aim{"RsdtRoomJustBelowSmram", [](T& t) { t.ListBelowSmram(4, 0); }, true},
        Aim{"RsdtLengthIntoSmram",
            [](T& t) {
              t.MoveList(4, kSmram - 0x80);
              t.put(kSmram - 0x80 + sim::kAcpiLengthOffset, 0x100, 4);
            },
            false},
        Aim{"XsdtInSmram", [](T& t) { t.MoveList(8, kSmram + 0x200); }, false},
        Aim{"XsdtRoomReachingSmram", [](T& t) { t.ListBelowSmram(8, -1); }, false, true},
        Aim{"XsdtRoomJustBelowSmram", [](T& t) { t.ListBelowSmram(8, 0); }, true},
        Aim{"XsdtWrapping", [](T& t) { t.put(kAt.rsdp + sim::kRsdpXsdtOffset, 0xFFFFFFFFFFFFFFF0ULL, 8); }, false},
        Aim{"XsdtAt4G", [](T& t) { t.put(kAt.rsdp + sim::kRsdpXsdtOffset, 0x100000000ULL, 8); }, false},
        Aim{"XsdtNotCanonical", [](T& t) { t.put(kAt.rsdp + sim::kRsdpXsdtOffset, 0xFF000000FFFFFFF4ULL, 8); }, false},
        Aim{"KeyTableInSmram", [](T& t) { t.Move(kT, 85, kSmram + 0x300, sim::kSetupKeyTableAddress, 4, false); },
            false},
        Aim{"KeyTableReachingSmram", [](T& t) { t.Move(kT, 85, kSmram - 84, sim::kSetupKeyTableAddress, 4, false); },
            false},
        Aim{"KeyTableJustBelowSmram", [](T& t) { t.Move(kT, 85, kSmram - 85, sim::kSetupKeyTableAddress, 4, false); },
            true},
        Aim{"KeyTableAtZero", [](T& t) { t.Move(kT, 85, 0, sim::kSetupKeyTableAddress, 4, false); }, false},
        Aim{"RsdtShorterThanItsHeader", [](T& t) { t.put(kAt.rsdt + sim::kAcpiLengthOffset, 35, 4); }, false},
        Aim{"XsdtLengthZero", [](T& t) { t.put(kAt.xsdt + sim::kAcpiLengthOffset, 0, 4); }, false},
        // 64 entries at most, the room for a new one counted.
        Aim{"RsdtOf64Entries", [](T& t) { t.LongList(4, 36 + 4 * 63 + 1); }, false, true},
        Aim{"RsdtOf63Entries", [](T& t) { t.LongList(4, 36 + 4 * 63); }, true},
        Aim{"XsdtOf64Entries", [](T& t) { t.LongList(8, 36 + 8 * 63 + 1); }, false, true},
        Aim{"RsdtOf65Entries", [](T& t) { t.LongList(4, 36 + 4 * 64 + 1); }, false},
        Aim{"XsdtOf65Entries", [](T& t) { t.LongList(8, 36 + 8 * 64 + 1); }, false},
        Aim{"XsdtOf63Entries", [](T& t) { t.LongList(8, 36 + 8 * 63); }, true}),
    [](const ::testing::TestParamInfo<Aim>& i) { return std::string(i.param.name); });

// Lists of 64 entries, the key table the last: no room for another (the
// XSDT ends where SMRAM begins, the RSDT where the XSDT does), and a hide
// needs none.
TEST_F(KeyTableRefusedTest, HideDropsTheTableFromFullListsWithoutRoom) {
  services::KeyTable(services::kKeyTablePublish);
  std::vector<uint64_t> entries(63, kAt.vendor);
  entries[0] = kAt.fadt;
  uint64_t end = kSmram;
  std::vector<uint64_t> lists;
  for (unsigned width : {8u, 4u}) {
    uint32_t n = sim::kAcpiHeaderSize + width * 64;
    uint64_t list = end - n;
    end = list;
    lists.push_back(list);
    MoveList(width, list);
    put(list + sim::kAcpiLengthOffset, n, 4);
    for (unsigned i = 0; i < 64; ++i) put(list + sim::kAcpiHeaderSize + width * i, i < 63 ? entries[i] : kT, width);
    Seal(list);
  }
  std::vector<uint8_t> smram_before = smram();
  services::KeyTable(services::kKeyTableHide);
  EXPECT_EQ(sig(kT), "MDSM");
  EXPECT_EQ(rsdt(), entries);
  EXPECT_EQ(xsdt(), entries);
  for (uint64_t list : lists) EXPECT_TRUE(valid(list));
  EXPECT_EQ(body(), std::vector<uint8_t>(49, 0xFF));
  EXPECT_EQ(smram(), smram_before);
}

}  // namespace
