// The ACPI table switch of service command 0x31 on tables placed in the
// scripts' RAM (and in RAM just below SMRAM, for ranges that run into it):
// the DSDT overwritten by the image, the vendor table taken out of the XSDT
// and the RSDT, the one-shot flag, the CMOS bit. Every address and length
// involved is the operating system's to rewrite; one aimed at SMRAM makes
// its step act as if its table were absent, and the driver neither reads
// nor writes SMRAM.
#include <algorithm>
#include <functional>
#include <string>

#include "sim/firmware_memory.h"
#include "unit/mailbox_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kBase = sim::kScratchRamBase;
constexpr uint64_t kRsdp = kBase;
constexpr uint64_t kRsdt = kBase + 0x100;
constexpr uint64_t kXsdt = kBase + 0x200;
constexpr uint64_t kFadt = kBase + 0x300;
constexpr uint64_t kVendor = kBase + 0x600;
constexpr uint64_t kVendor2 = kBase + 0x680;
constexpr uint64_t kLookalike = kBase + 0x700;  // OEM table ID "PavRun" 01 00
constexpr uint64_t kHpet = kBase + 0x780;
constexpr uint64_t kApic = kBase + 0x800;
constexpr uint64_t kDsdt = kBase + 0x1000;
constexpr uint64_t kImage = kBase + 0x2000;
constexpr uint32_t kDsdtLength = 128;
constexpr uint32_t kImageLength = 96;
constexpr uint32_t kVendorLength = 64;
constexpr uint64_t kInSmram = sim::kSmramBase + 0x100;
// RAM the test adds right below SMRAM.
constexpr uint64_t kBelowSmram = sim::kSmramBase - 0x1000;
// RAM the test adds at 4 GB.
constexpr uint64_t kAt4G = 0x100000000;

const Bytes kVendorIds = {'Q', 'O', 'R', 'V', 'E', 'L', 'P', 'a', 'v', 'R', 'u', 'n', 0, 0};

Bytes Le(uint64_t v, unsigned n) {
  Bytes b;
  for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

uint8_t Sum(const Bytes& b) {
  uint8_t s = 0;
  for (uint8_t x : b) s = static_cast<uint8_t>(s + x);
  return s;
}

// Sets the checksum byte so that the table's bytes sum to 0.
void Seal(Bytes& t) {
  t[9] = 0;
  t[9] = static_cast<uint8_t>(-Sum(t));
}

// A table with a valid checksum: signature, length, OEM IDs (14 bytes) and
// a body of fill bytes.
Bytes Table(const char* signature, uint32_t length, const Bytes& ids, uint8_t fill) {
  Bytes t(length, fill);
  for (unsigned i = 0; i < 4; ++i) t[i] = static_cast<uint8_t>(signature[i]);
  Bytes len = Le(length, 4);
  std::copy(len.begin(), len.end(), t.begin() + 4);
  t[8] = 1;
  std::copy(ids.begin(), ids.end(), t.begin() + 10);
  Seal(t);
  return t;
}

const Bytes kOtherIds = {'O', 'T', 'H', 'E', 'R', ' ', 'T', 'A', 'B', 'L', 'E', ' ', ' ', ' '};

class AcpiSwitchTest : public MailboxTest {
 protected:
  AcpiSwitchTest() {
    m.config().ram.push_back({"below-smram", kBelowSmram, 0x1000});
    m.config().ram.push_back({"at-4g", kAt4G, 0x1000});
    m.PowerOn();
  }

  void SetUp() override {
    MailboxTest::SetUp();
    PlaceTables();
  }

  // A fresh boot (the one-shot flag clear again) with the tables as the
  // firmware left them.
  void FreshBoot() {
    m.Reboot();
    RegisterMailbox();
    PlaceTables();
  }

  void PlaceTables() {
    Bytes rsdp(36, 0);
    const char* sig = "RSD PTR ";
    std::copy(sig, sig + 8, rsdp.begin());
    rsdp[15] = 2;
    Put(kRsdp, rsdp);
    PutRsdpLists(kRsdt, kXsdt);
    Bytes fadt = Table("FACP", 244, kOtherIds, 0);
    Bytes dsdtAt = Le(kDsdt, 4);
    std::copy(dsdtAt.begin(), dsdtAt.end(), fadt.begin() + 40);
    Seal(fadt);
    Put(kFadt, fadt);
    PutDsdt(kDsdt, kDsdtLength);
    Put(kImage, Table("DSDT", kImageLength, kOtherIds, 0x22));
    Put(kVendor, Table("SSDT", kVendorLength, kVendorIds, 0x33));
    Put(kVendor2, Table("SSDT", kVendorLength, kVendorIds, 0x34));
    Bytes lookalike = kVendorIds;
    lookalike[12] = 1;
    Put(kLookalike, Table("SSDT", kVendorLength, lookalike, 0x35));
    Put(kHpet, Table("HPET", 56, kOtherIds, 0x44));
    Put(kApic, Table("APIC", 60, kOtherIds, 0x55));
    PutList(kRsdt, 4, {kFadt, kVendor, kHpet});
    PutList(kXsdt, 8, {kFadt, kVendor, kHpet});
    set_setup32(603, static_cast<uint32_t>(kRsdp));
    set_setup32(607, static_cast<uint32_t>(kImage));
    set_setup32(611, kImageLength);
  }

  void Put(uint64_t at, const Bytes& b) { m.WriteBytes(at, b); }
  Bytes Get(uint64_t at, uint64_t n) { return m.ReadBytes(at, n); }
  uint32_t Length(uint64_t at) { return static_cast<uint32_t>(m.ExternalMemRead(at + 4, 4)); }
  bool ChecksumValid(uint64_t at) { return Sum(Get(at, Length(at))) == 0; }

  void PutRsdpLists(uint64_t rsdt, uint64_t xsdt) {
    Put(kRsdp + 16, Le(rsdt, 4));
    Put(kRsdp + 24, Le(xsdt, 8));
  }
  void PutDsdt(uint64_t at, uint32_t length) {
    Put(at, Table("DSDT", length, kOtherIds, 0x11));
    Put(at + length, Bytes(16, 0xEE));  // what lies behind it
  }
  // A list with room for one more entry behind it, as the firmware leaves it.
  void PutList(uint64_t at, unsigned width, const std::vector<uint64_t>& entries) {
    Bytes body;
    for (uint64_t e : entries) {
      Bytes b = Le(e, width);
      body.insert(body.end(), b.begin(), b.end());
    }
    Bytes t = Table(width == 4 ? "RSDT" : "XSDT", static_cast<uint32_t>(36 + body.size()), kOtherIds, 0);
    std::copy(body.begin(), body.end(), t.begin() + 36);
    Seal(t);
    Put(at, t);
    Put(at + t.size(), Bytes(width, 0));
  }
  std::vector<uint64_t> Entries(uint64_t at, unsigned width) {
    std::vector<uint64_t> v;
    for (uint32_t off = 36; off + width <= Length(at); off += width) v.push_back(m.ExternalMemRead(at + off, width));
    return v;
  }
  bool Zeroed(uint64_t at, uint64_t n) { return Get(at, n) == Bytes(n, 0); }

  void Switch() {
    set_mbox(33, 0x31);
    EXPECT_EQ(Call(0x01), 0);
  }

  // Driver accesses to SMRAM from now on.
  uint64_t smram_touches = 0;
  void WatchSmram() {
    smram_touches = 0;
    m.SetTraceSink([this](const sim::TraceEvent& e) {
      bool mem = e.kind == sim::AccessKind::MemRead || e.kind == sim::AccessKind::MemWrite;
      if (mem && e.address + e.size > sim::kSmramBase && e.address < sim::kSmramBase + sim::kSmramSize) ++smram_touches;
    });
  }
};

// The vendor table wherever the lists hold it: removed from the second
// entry on, the last entry moved into its place, the lists shorter by one
// entry with valid checksums and the vacated slot 0; the table's memory
// zeroed only when the RSDT held it.
TEST_F(AcpiSwitchTest, VendorTableLeavesTheLists) {
  using List = std::vector<uint64_t>;
  struct Case {
    const char* name;
    List rsdt, xsdt, rsdtAfter, xsdtAfter;
    bool vendorZeroed;
  };
  const Case cases[] = {
      {"middle of both",
       {kFadt, kVendor, kHpet, kApic},
       {kFadt, kVendor, kHpet, kApic},
       {kFadt, kApic, kHpet},
       {kFadt, kApic, kHpet},
       true},
      {"last of both", {kFadt, kHpet, kVendor}, {kFadt, kHpet, kVendor}, {kFadt, kHpet}, {kFadt, kHpet}, true},
      {"only the XSDT", {kFadt, kHpet}, {kFadt, kVendor, kHpet}, {kFadt, kHpet}, {kFadt, kHpet}, false},
      {"only the RSDT", {kFadt, kVendor, kHpet}, {kFadt, kHpet}, {kFadt, kHpet}, {kFadt, kHpet}, true},
      {"first entry is never examined", {kFadt, kHpet}, {kVendor, kHpet}, {kFadt, kHpet}, {kVendor, kHpet}, false},
      {"one entry", {kFadt}, {kFadt}, {kFadt}, {kFadt}, false},
      {"first of two",
       {kFadt, kVendor, kVendor2, kHpet},
       {kFadt, kVendor, kVendor2, kHpet},
       {kFadt, kHpet, kVendor2},
       {kFadt, kHpet, kVendor2},
       true},
      {"table ID differs in its last two bytes",
       {kFadt, kLookalike, kHpet},
       {kFadt, kLookalike, kHpet},
       {kFadt, kLookalike, kHpet},
       {kFadt, kLookalike, kHpet},
       false},
      {"an entry in SMRAM is passed over",
       {kFadt, kInSmram, kVendor, kHpet},
       {kFadt, kInSmram, kVendor, kHpet},
       {kFadt, kInSmram, kHpet},
       {kFadt, kInSmram, kHpet},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBoot();
    PutList(kRsdt, 4, c.rsdt);
    PutList(kXsdt, 8, c.xsdt);
    Bytes vendor = Get(kVendor, kVendorLength);
    Bytes lookalike = Get(kLookalike, kVendorLength);
    WatchSmram();
    Switch();
    EXPECT_EQ(Entries(kRsdt, 4), c.rsdtAfter);
    EXPECT_EQ(Entries(kXsdt, 8), c.xsdtAfter);
    EXPECT_EQ(Length(kRsdt), 36 + 4 * c.rsdtAfter.size());
    EXPECT_EQ(Length(kXsdt), 36 + 8 * c.xsdtAfter.size());
    EXPECT_TRUE(ChecksumValid(kRsdt));
    EXPECT_TRUE(ChecksumValid(kXsdt));
    // The slot the last entry left reads 0 (in an unchanged list, the room).
    EXPECT_EQ(m.ExternalMemRead(kRsdt + 36 + 4 * c.rsdtAfter.size(), 4), 0u);
    EXPECT_EQ(m.ExternalMemRead(kXsdt + 36 + 8 * c.xsdtAfter.size(), 8), 0u);
    EXPECT_EQ(Get(kVendor, kVendorLength), c.vendorZeroed ? Bytes(kVendorLength, 0) : vendor);
    EXPECT_EQ(Get(kLookalike, kVendorLength), lookalike);
    EXPECT_EQ(smram_touches, 0u);
    m.SetTraceSink(nullptr);
  }
}

// The image over the DSDT: a shorter image leaves zeros up to the old
// length, a longer one is copied whole; no image (address or length 0)
// leaves the DSDT alone while the vendor table still goes.
TEST_F(AcpiSwitchTest, DsdtTakesTheImage) {
  struct Case {
    const char* name;
    uint32_t imageAddress, imageLength;
    bool copied;
    uint32_t fadtLength = 244;
  };
  const Case cases[] = {
      // A FADT is followed only when it holds the DSDT field (offset 40..43).
      {"FADT ending with the DSDT field", static_cast<uint32_t>(kImage), kImageLength, true, 44},
      {"FADT one byte short of it", static_cast<uint32_t>(kImage), kImageLength, false, 43},
      {"shorter image", static_cast<uint32_t>(kImage), kImageLength, true},
      {"image as long as the DSDT", static_cast<uint32_t>(kImage), kDsdtLength, true},
      {"longer image", static_cast<uint32_t>(kImage), kDsdtLength + 8, true},
      {"image address 0", 0, kImageLength, false},
      {"image length 0", static_cast<uint32_t>(kImage), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBoot();
    Put(kImage, Table("DSDT", kDsdtLength + 8, kOtherIds, 0x22));
    set_setup32(607, c.imageAddress);
    set_setup32(611, c.imageLength);
    Put(kFadt + 4, Le(c.fadtLength, 4));
    Bytes image = Get(kImage, c.imageLength);
    Bytes dsdt = Get(kDsdt, kDsdtLength + 16);
    Switch();
    Bytes after = Get(kDsdt, kDsdtLength + 16);
    if (!c.copied) {
      EXPECT_EQ(after, dsdt);
    } else {
      Bytes want = dsdt;
      for (uint32_t i = 0; i < kDsdtLength + 16; ++i) {
        if (i < c.imageLength)
          want[i] = image[i];
        else if (i < kDsdtLength)
          want[i] = 0;
      }
      EXPECT_EQ(after, want);
    }
    EXPECT_EQ(Entries(kXsdt, 8), (std::vector<uint64_t>{kFadt, kHpet}));
    EXPECT_TRUE(Zeroed(kVendor, kVendorLength));
  }
}

// Once a boot: a second command changes no table; every command clears
// CMOS bank 1 index 0x43 bit 4 and nothing else, and writes nothing when
// the bit is already 0. A restart allows the switch again.
TEST_F(AcpiSwitchTest, OnceABootAndTheCmosBitEveryTime) {
  set_cmos(1, 0x43, 0xFF);
  Switch();
  EXPECT_EQ(cmos(1, 0x43), 0xEF);
  EXPECT_EQ(Entries(kRsdt, 4), (std::vector<uint64_t>{kFadt, kHpet}));

  // The firmware's tables back as they were: the second command leaves them.
  PlaceTables();
  Bytes before = Get(kBase, 0x2100);
  set_cmos(1, 0x43, 0x10);
  Switch();
  EXPECT_EQ(cmos(1, 0x43), 0x00);
  EXPECT_EQ(Get(kBase, 0x2100), before);

  set_cmos(1, 0x43, 0xEF);
  RecordCmosWrites();
  Switch();
  EXPECT_TRUE(cmos_writes.empty());
  EXPECT_EQ(cmos(1, 0x43), 0xEF);
  m.SetTraceSink(nullptr);

  FreshBoot();
  Switch();
  EXPECT_EQ(Entries(kRsdt, 4), (std::vector<uint64_t>{kFadt, kHpet}));
}

// Each address and length the operating system can rewrite, aimed at SMRAM
// (or making a range wrap, or a header shorter than 36 bytes): its step
// acts as if its table were absent, the others go on, and the driver
// neither reads nor writes SMRAM.
TEST_F(AcpiSwitchTest, RangesIntoSmramAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> aim;
    bool dsdtReplaced, xsdtEdited, rsdtEdited;
  };
  // A table moved to just below SMRAM with a length that reaches into it.
  auto nearSmram = [](uint32_t length) { return sim::kSmramBase - length + 0x10; };
  // A list of three entries moved there, the vendor table second.
  auto listNearSmram = [&](unsigned width) {
    uint64_t at = nearSmram(36 + 3 * width);
    PutList(at, width, {kFadt, kVendor, kHpet});
    return at;
  };
  const Case cases[] = {
      {"RSDP address", [&] { set_setup32(603, static_cast<uint32_t>(kInSmram)); }, false, false, false},
      {"RSDP running into SMRAM", [&] { set_setup32(603, sim::kSmramBase - 0x10); }, false, false, false},
      {"RSDT address", [&] { PutRsdpLists(kInSmram, kXsdt); }, false, true, false},
      {"XSDT address", [&] { PutRsdpLists(kRsdt, kInSmram); }, true, false, true},
      {"XSDT address wraps", [&] { PutRsdpLists(kRsdt, 0xFFFFFFFFFFFFFFF0); }, true, false, true},
      {"RSDT length", [&] { PutRsdpLists(listNearSmram(4), kXsdt); }, false, true, false},
      {"RSDT length past 4 GB", [&] { Put(kRsdt + 4, Le(0xF0000000, 4)); }, false, true, false},
      {"RSDT length below 36", [&] { Put(kRsdt + 4, Le(35, 4)); }, false, true, false},
      {"XSDT length", [&] { PutRsdpLists(kRsdt, listNearSmram(8)); }, true, false, true},
      {"XSDT length below 36", [&] { Put(kXsdt + 4, Le(0, 4)); }, true, false, true},
      {"FADT's DSDT address", [&] { Put(kFadt + 40, Le(kInSmram, 4)); }, false, true, true},
      {"FADT in SMRAM",
       [&] {
         PutList(kRsdt, 4, {kInSmram, kVendor, kHpet});
       },
       false, true, true},
      {"DSDT's old length",
       [&] {
         uint64_t at = nearSmram(kDsdtLength);
         Put(at, Table("DSDT", kDsdtLength, kOtherIds, 0x11));
         Put(kFadt + 40, Le(at, 4));
       },
       false, true, true},
      {"DSDT's old length below 36", [&] { Put(kDsdt + 4, Le(20, 4)); }, false, true, true},
      {"image address", [&] { set_setup32(607, static_cast<uint32_t>(kInSmram)); }, false, true, true},
      {"image length", [&] { set_setup32(607, static_cast<uint32_t>(nearSmram(kImageLength))); }, false, true, true},
      {"image length past the DSDT's room",
       [&] {
         uint64_t at = sim::kSmramBase - 0x100;
         Put(at, Table("DSDT", 0x80, kOtherIds, 0x11));
         Put(kFadt + 40, Le(at, 4));
         set_setup32(611, 0x110);
       },
       false, true, true},
      {"image length past 4 GB", [&] { set_setup32(611, 0xF0000000); }, false, true, true},
      {"vendor table's own length",
       [&] {
         uint64_t at = nearSmram(kVendorLength);
         Put(at, Table("SSDT", kVendorLength, kVendorIds, 0x33));
         PutList(kRsdt, 4, {kFadt, at, kHpet});
         PutList(kXsdt, 8, {kFadt, at, kHpet});
       },
       true, false, false},
      {"vendor table's length below 36",
       [&] {
         Bytes v = Table("SSDT", kVendorLength, kVendorIds, 0x33);
         v[4] = 35;
         Put(kVendor, v);
       },
       true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBoot();
    c.aim();
    set_cmos(1, 0x43, 0x10);
    uint64_t rsdtAt = m.ExternalMemRead(kRsdp + 16, 4), xsdtAt = m.ExternalMemRead(kRsdp + 24, 8);
    Bytes rsdt = Get(kRsdt, 0x40), xsdt = Get(kXsdt, 0x60), dsdt = Get(kDsdt, kDsdtLength);
    Bytes below = Get(kBelowSmram, 0x1000);
    WatchSmram();
    Switch();
    m.SetTraceSink(nullptr);
    EXPECT_EQ(smram_touches, 0u);
    EXPECT_EQ(cmos(1, 0x43), 0x00) << "the CMOS step runs whatever the tables";
    EXPECT_EQ(Get(kDsdt, kDsdtLength) != dsdt, c.dsdtReplaced);
    if (c.dsdtReplaced) {
      EXPECT_EQ(Get(kDsdt, kImageLength), Get(kImage, kImageLength));
    }
    EXPECT_EQ(Get(kXsdt, 0x60) != xsdt, c.xsdtEdited);
    EXPECT_EQ(Get(kRsdt, 0x40) != rsdt, c.rsdtEdited);
    if (c.xsdtEdited) {
      EXPECT_EQ(Entries(xsdtAt, 8), (std::vector<uint64_t>{kFadt, kHpet}));
    }
    if (c.rsdtEdited) {
      EXPECT_EQ(Entries(rsdtAt, 4), (std::vector<uint64_t>{m.ExternalMemRead(kRsdt + 36, 4), kHpet}));
    }
    // What was moved to just below SMRAM is refused, so never written.
    EXPECT_EQ(Get(kBelowSmram, 0x1000), below);
  }
}

// The image, the DSDT and the vendor table are copied or zero-filled byte by
// byte in SMM, with lengths the operating system can write: up to 1 MB each
// they are taken, beyond it the table is taken as absent, so a length near
// 4 GB can no longer hold SMM for minutes. The other steps go on.
TEST_F(AcpiSwitchTest, TablesLongerThanTheBoundAreLeftAlone) {
  constexpr uint32_t kMax = 0x100000;
  constexpr uint64_t kBigImage = kBase + 0x400000;  // clear of the DSDT's megabyte
  struct Case {
    const char* name;
    uint32_t imageLength, dsdtLength, vendorLength;
    bool dsdtReplaced, vendorRemoved;
  };
  const Case cases[] = {
      {"image of the bound", kMax, kDsdtLength, kVendorLength, true, true},
      {"image past the bound", kMax + 1, kDsdtLength, kVendorLength, false, true},
      {"image of 128 MB", 0x08000000, kDsdtLength, kVendorLength, false, true},
      {"DSDT of the bound", kImageLength, kMax, kVendorLength, true, true},
      {"DSDT past the bound", kImageLength, kMax + 1, kVendorLength, false, true},
      {"vendor table of the bound", kImageLength, kDsdtLength, kMax, true, true},
      {"vendor table past the bound", kImageLength, kDsdtLength, kMax + 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshBoot();
    if (c.imageLength > kImageLength) {
      Bytes image(std::min(c.imageLength, kMax + 1), 0x22);
      Put(kBigImage, image);
      set_setup32(607, static_cast<uint32_t>(kBigImage));
    }
    set_setup32(611, c.imageLength);
    if (c.dsdtLength != kDsdtLength) Put(kDsdt + 4, Le(c.dsdtLength, 4));
    // The vendor table moved behind the image, with its own length.
    constexpr uint64_t kBigVendor = kBase + 0x600000;
    Bytes vendor = Table("SSDT", kVendorLength, kVendorIds, 0x33);
    Put(kBigVendor, vendor);
    Put(kBigVendor + 4, Le(c.vendorLength, 4));
    PutList(kRsdt, 4, {kFadt, kBigVendor, kHpet});
    PutList(kXsdt, 8, {kFadt, kBigVendor, kHpet});
    Bytes dsdt = Get(kDsdt, kDsdtLength);
    Bytes vendorBefore = Get(kBigVendor, kVendorLength);
    // The image's header as offered (a DSDT of the bound lies over it).
    Bytes imageHeader = Get(c.imageLength > kImageLength ? kBigImage : kImage, 36);
    uint64_t start = m.clock().now_ns();
    Switch();
    EXPECT_LT(m.clock().now_ns() - start, 100'000'000u) << "modeled time in SMM";
    if (c.dsdtReplaced) {
      uint32_t imageLength = std::min(c.imageLength, kMax);
      EXPECT_EQ(Get(kDsdt, 36), imageHeader);
      if (c.dsdtLength > imageLength) {
        EXPECT_TRUE(Zeroed(kDsdt + imageLength, c.dsdtLength - imageLength));
      }
    } else {
      EXPECT_EQ(Get(kDsdt, kDsdtLength), dsdt);
    }
    std::vector<uint64_t> listed =
        c.vendorRemoved ? std::vector<uint64_t>{kFadt, kHpet} : std::vector<uint64_t>{kFadt, kBigVendor, kHpet};
    EXPECT_EQ(Entries(kRsdt, 4), listed);
    EXPECT_EQ(Entries(kXsdt, 8), listed);
    if (c.vendorRemoved) {
      EXPECT_TRUE(Zeroed(kBigVendor, c.vendorLength));
    } else {
      EXPECT_EQ(Get(kBigVendor, kVendorLength), vendorBefore);
    }
  }
}

// The XSDT's address is a 64-bit field, but the tables lie below 4 GB: an
// XSDT at 4 GB (a copy of the list in RAM there) or at an address the
// processor cannot take is neither read nor edited; the RSDT step goes on.
TEST_F(AcpiSwitchTest, AnXsdtAtOrAbove4GbIsNotFollowed) {
  for (uint64_t xsdt : {kAt4G, uint64_t{0xFF000000FFFFFFF4}, uint64_t{0xFFFFFFF0}}) {
    SCOPED_TRACE(xsdt);
    FreshBoot();
    PutList(kAt4G, 8, {kFadt, kVendor, kHpet});
    Bytes high = Get(kAt4G, 0x60);
    PutRsdpLists(kRsdt, xsdt);
    Switch();
    EXPECT_EQ(Get(kAt4G, 0x60), high);
    EXPECT_EQ(m.CountOf(sim::AccessKind::MemRead, kAt4G + 4), 0u) << "its length is not read";
    EXPECT_EQ(Entries(kRsdt, 4), (std::vector<uint64_t>{kFadt, kHpet}));
  }
}

}  // namespace
