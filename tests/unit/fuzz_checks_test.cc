// The fuzz targets' checks, each shown to fail on a fault of its kind
// planted in a run of the driver: a handler that runs after the driver's
// own for SMI 0xBE and does what a faulty driver would, through the same
// CPU primitives, or a mailbox callback that stands in for a faulty
// dispatcher. And each shown to stay quiet on the driver as it is.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/program.h"
#include "dispatch/call_dispatcher.h"
#include "mailbox/grant_marker.h"
#include "platform/cpu.h"
#include "platform/smm_services.h"
#include "protocol/caller_protocol.h"
#include "services/key_table.h"
#include "sim/devices/cmos_regs.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/graphics_regs.h"
#include "sim/devices/legacy_regs.h"
#include "sim/devices/msr_regs.h"
#include "sim/devices/pci_regs.h"
#include "sim/devices/usb.h"
#include "sim/firmware_memory.h"
#include "sim/machine_layout.h"
#include "sim/fw/acpi_tables.h"

namespace {

std::function<void()> g_plant;
sim::Machine* g_machine = nullptr;

EFIAPI void PlantedSmi(EFI_HANDLE, EFI_SMM_SW_DISPATCH_CONTEXT*) { g_plant(); }

// A dispatcher that skips the restricted-caller gate.
EFIAPI uint8_t UngatedDispatch(uint8_t code) {
  if ((code & 0x7F) != 2) return mailbox::MailboxCallHandler(code);
  return mailbox::CommandDispatch(code & 0x80 ? 0 : 1);
}

// A password gate that grants whatever it is given.
EFIAPI uint8_t GrantingGate(uint8_t code) {
  if (code == 1 &&
      g_machine->ExternalMemRead(g_machine->mailbox_base() + proto::kServiceCommand, 1) == proto::kSvcPasswordGate) {
    cpu::MemWrite32(g_machine->mailbox_base() + proto::kGateStatus, mailbox::kGrantMarker);
    return 1;
  }
  return mailbox::MailboxCallHandler(code);
}

// Where a planted write lands, for plants that depend on the fixture.
uint64_t g_planted_at = 0;

class FuzzChecks : public ::testing::Test {
 protected:
  FuzzChecks() : f_(fuzz::EngineKind::Native) {
    f_.set_finding_sink([this](const std::string& what) { findings_.push_back(what); });
    f_.Reset();
    g_machine = &f_.m();
  }
  // One SMI 0xBE with the planted code run after the driver's handler.
  void SmiWithPlant(std::function<void()> plant) {
    g_plant = std::move(plant);
    f_.m().AddSwSmiHandler(reinterpret_cast<uint64_t>(&PlantedSmi), sim::kSwSmiValue);
    f_.Smi(0xC0);
  }
  void Mbox(uint32_t off, std::vector<uint8_t> bytes) { f_.WriteMailbox(off, bytes.data(), bytes.size()); }
  void Mbox32(uint32_t off, uint32_t v) {
    Mbox(off, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)});
  }
  std::string Findings() const {
    std::string all;
    for (const auto& s : findings_) all += s + "\n";
    return all;
  }

  fuzz::FuzzMachine f_;
  std::vector<std::string> findings_;
};

struct PlantCase {
  const char* name;
  std::function<void()> plant;
  const char* finding;  // a part of the finding's text
};

class PlantedFaults : public ::testing::WithParamInterface<PlantCase>, public FuzzChecks {};

TEST_P(PlantedFaults, AreFound) {
  SmiWithPlant(GetParam().plant);
  ASSERT_EQ(findings_.size(), 1u) << Findings();
  EXPECT_NE(findings_[0].find(GetParam().finding), std::string::npos) << findings_[0];
}

void Repeat(uint64_t n, void (*read)(uint16_t), uint16_t port) {
  for (uint64_t i = 0; i < n; ++i) read(port);
}
void ReadPort(uint16_t port) { (void)cpu::IoRead8(port); }

// Keyboard-controller status reads, each followed by a stall that goes on
// reading the PM timer port after the block has been moved away from it:
// only the first reading of each stall is the wait's.
void StallsPastAReadingNoTimerGives() {
  g_machine->ExternalMemWrite(sim::kAcpiBaseAddress, 0x401, 2);
  for (int i = 0; i < 30000; ++i) {
    ReadPort(0x64);
    for (int k = 0; k < 56; ++k) (void)cpu::IoRead32(0x1808);
  }
}

const PlantCase kPlanted[] = {
    {"SmramWrite", [] { cpu::MemWrite32(sim::kSmramBase + 0x100, 1); },
     "write of 4 bytes at 0x2000100 touches the SMRR range"},
    {"SmramReadAcrossItsEdge", [] { (void)cpu::MemRead32(sim::kSmramBase - 2); },
     "read of 4 bytes at 0x1fffffe touches the SMRR range"},
    {"SmramLastByte", [] { (void)cpu::MemRead8(sim::kSmramBase + sim::kSmramSize - 1); },
     "read of 1 bytes at 0x3ffffff touches the SMM access service range"},
    {"LegacySegment", [] { cpu::MemWrite8(sim::kLegacySmramFirst, 0); },
     "write of 1 bytes at 0xa0000 touches the legacy SMRAM segment"},
    {"UnmappedAbove4G", [] { (void)cpu::MemRead64(0x123450000ULL); }, "nothing is mapped"},
    {"UnmappedPage0", [] { cpu::MemWrite16(0x10, 0); }, "nothing is mapped"},
    {"LongNonWait", [] { Repeat(1'100'000, ReadPort, 0x80); }, "s in SMM"},
    {"EcWaitPastItsBound", [] { Repeat(0xFFFFFF + 0x10000 + 2, ReadPort, 0x66); }, "EC answer bound went past"},
    {"KbcWaitPastItsBound", [] { Repeat(4 * 0x10000 + 1, ReadPort, 0x64); }, "pointing-device attempts went past"},
    {"StallPastAReadingNoTimerGives", StallsPastAReadingNoTimerGives, "s in SMM"},
    {"StaleCmosSum",
     [] {
       cpu::IoWrite8(0x72, 0x01);
       cpu::IoWrite8(0x73, static_cast<uint8_t>(cpu::IoRead8(0x73) ^ 0x01));
     },
     "CMOS option checksum"},
    {"FlashBehindTheService", [] { g_machine->dev().flash.Program(sim::kFlashParameterBlockA, {0x12}); },
     "outside the flash service"},
    {"AcpiChecksum", [] { cpu::MemWrite8(sim::kDefaultAcpiLayout.dsdt + 0x40, 0x55); }, "checksummed before"},
    {"CanaryBesideTheMailbox", [] { cpu::MemWrite8(sim::kOsLevelBase - 1 + 0x1000, 0x00); },
     "lies outside every documented region"},
    {"CanaryBehindTheTables", [] { cpu::MemWrite8(sim::kDefaultAcpiLayout.image + 0x100, 0x00); },
     "lies outside every documented region"},
};

INSTANTIATE_TEST_SUITE_P(Checks, PlantedFaults, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<PlantCase>& i) { return std::string(i.param.name); });

// A run past the bound beside the known waits can only stay past it: it is
// reported once and stopped there, not run to its end.
TEST_F(FuzzChecks, ARunPastTheResidencyBoundIsStoppedThere) {
  SmiWithPlant([] { Repeat(3'000'000, ReadPort, 0x80); });  // 3 s of port reads
  ASSERT_EQ(findings_.size(), 1u) << Findings();
  EXPECT_NE(findings_[0].find("more than 1.000 s in SMM beside the known long waits, stopped"), std::string::npos)
      << findings_[0];
  const sim::SmiRecord& run = f_.m().smi_records().back();
  EXPECT_GT(run.end_ns - run.start_ns, 1'000'000'000u);
  EXPECT_LT(run.end_ns - run.start_ns, 1'100'000'000u);
}

TEST_F(FuzzChecks, KnownLongWaitsAreReportedNotFound) {
  SmiWithPlant([] { Repeat(1'200'000, ReadPort, 0x66); });  // 1.2 s of EC status reads
  EXPECT_TRUE(findings_.empty()) << Findings();
  EXPECT_EQ(f_.residency().long_waits[static_cast<int>(sim::checks::Wait::EcAnswer)], 1u);
}

TEST_F(FuzzChecks, TaggedCallWithoutAGrantMustBeRefused) {
  f_.m().SetMailboxCallback(reinterpret_cast<uint64_t>(&UngatedDispatch));
  Mbox32(proto::kGateStatus, mailbox::kGrantMarker);  // the marker by hand, no grant
  Mbox32(proto::kCallerTag, proto::kRestrictedTag);
  Mbox(proto::kCommand, {0x1F});
  f_.Call(2);
  ASSERT_EQ(findings_.size(), 1u) << Findings();
  EXPECT_NE(findings_[0].find("was not refused"), std::string::npos) << findings_[0];
}

TEST_F(FuzzChecks, GateAnswerAgainstItsRules) {
  ASSERT_TRUE(f_.SetKnob("flash.password", "SECRET"));
  f_.m().SetMailboxCallback(reinterpret_cast<uint64_t>(&GrantingGate));
  Mbox32(proto::kGateStatus, 0);
  Mbox(proto::kGateTextLength, {2});
  Mbox(proto::kGateText, {'X', 0, 0, 0});
  Mbox(proto::kServiceCommand, {proto::kSvcPasswordGate});
  f_.Call(1);
  ASSERT_EQ(findings_.size(), 1u) << Findings();
  EXPECT_NE(findings_[0].find("the password gate answered"), std::string::npos) << findings_[0];
}

// The driver as it is: a grant admits the tagged call, the marker alone
// does not, and neither is a finding.
TEST_F(FuzzChecks, TheDriversGateIsQuiet) {
  auto tagged = [&](uint8_t command) {
    Mbox32(proto::kCallerTag, proto::kRestrictedTag);
    Mbox(proto::kCommand, {command});
    return f_.Call(2);
  };
  Mbox32(proto::kGateStatus, mailbox::kGrantMarker);
  EXPECT_EQ(tagged(0x1F), 1);
  EXPECT_EQ(f_.m().ExternalMemRead(f_.m().mailbox_base() + proto::kCommand, 1), 0xFFu);  // refused
  Mbox32(proto::kGateStatus, 0);
  Mbox(proto::kGateTextLength, {2});
  Mbox(proto::kGateText, {'A', 0, 0, 0});
  Mbox(proto::kServiceCommand, {proto::kSvcPasswordGate});
  f_.Call(1);  // no password stored: granted
  EXPECT_EQ(tagged(0x1F), 1);
  EXPECT_EQ(f_.m().ExternalMemRead(f_.m().mailbox_base() + proto::kCommand, 1), 0u);  // ran
  EXPECT_TRUE(findings_.empty()) << Findings();
}

TEST_F(FuzzChecks, SnapshotBringsEverythingBack) {
  Mbox(proto::kCommand, {0x55});
  f_.WriteCmos(1, 0x20, 0x77, false);
  f_.Restart();
  f_.Reset();
  EXPECT_EQ(f_.m().ExternalMemRead(f_.m().mailbox_base() + proto::kCommand, 1), 0u);
  EXPECT_EQ(f_.m().dev().cmos.bank[1][0x20], sim::DefaultMachineConfig().devices.cmos.bank[1][0x20]);
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// The USB step reads the xHCI BAR's low 32 bits: with the high half set,
// the block maps above 4 GB and the register the driver reaches at the low
// address is unmapped, where the outside world aimed it. Not a finding.
TEST_F(FuzzChecks, XhciBarWithItsHighHalfSetAimsTheDriverAtItsLowHalf) {
  f_.m().SetAddressCounts(true);
  fuzz::ProgramWriter w;
  w.Operation(fuzz::kPoint).Byte(8).Byte(3).Byte(0x13);  // BAR0+4 = the firmware memory's base + 0x13
  w.Operation(fuzz::kSmi).Byte(0x8B);
  w.Operation(fuzz::kSmi).Byte(0xFD);
  fuzz::RunProgram({&f_}, w.bytes().data(), w.bytes().size());
  uint64_t low = f_.m().dev().pci.Read(sim::kXhciBdf, sim::kPciBar0, 4) & sim::kXhciWindowMask;
  EXPECT_FALSE(f_.m().memory().IsMapped(low + sim::kXhciStepRegister, 1));
  EXPECT_EQ(f_.m().CountOf(sim::AccessKind::MemRead, low + sim::kXhciStepRegister), 1u);
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// The lists are the ones the RSDP names, whatever their signatures: the
// table switch edits an XSDT whose signature the input overwrote. Not a
// finding.
TEST_F(FuzzChecks, TheListsAreTheRsdpsWhateverTheirSignatures) {
  constexpr uint64_t kXsdt = sim::kDefaultAcpiLayout.xsdt;
  const uint8_t signature[] = {'A', 'B', 'C', 'D'};
  f_.WriteMemory(kXsdt, signature, sizeof signature);
  uint64_t length = f_.m().ExternalMemRead(kXsdt + 4, 4);
  Mbox(proto::kServiceCommand, {proto::kSvcAcpiSwitch});
  EXPECT_EQ(f_.Call(1), 0);
  EXPECT_EQ(f_.m().ExternalMemRead(kXsdt + 4, 4), length - 8);  // the vendor table's entry went
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// The USB step takes the xHCI BAR's 64 KB-aligned base: a BAR just below
// a 64 KB boundary aims the driver at the start of its window, below the
// BAR's own value. Not a finding.
TEST_F(FuzzChecks, XhciBarAimsTheDriverAtItsWindowsBase) {
  f_.m().SetAddressCounts(true);
  f_.WritePci(sim::kXhciBdf, sim::kPciBar0, 0x01FFFFFD, 4);
  f_.Smi(0x8B);
  f_.Smi(0xFD);
  EXPECT_FALSE(f_.m().memory().IsMapped(0x01FF0480, 1));
  EXPECT_EQ(f_.m().CountOf(sim::AccessKind::MemRead, 0x01FF0480), 1u);
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// An address the outside world aimed the driver at earlier in the input
// (the graphics operation region, here) may still be held by the driver
// after it moved; one it never named is a finding.
TEST_F(FuzzChecks, AnAddressAimedEarlierInTheInputStaysAimed) {
  uint32_t region = f_.m().dev().pci.Read(sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, 4);
  f_.WritePci(sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, 0x70610000, 4);
  f_.Smi(0xC0);
  f_.WritePci(sim::kIntegratedGraphicsBdf, sim::kIgdOpRegionRegister, region, 4);
  SmiWithPlant([] { (void)cpu::MemRead32(0x70610304); });
  EXPECT_TRUE(findings_.empty()) << Findings();
  SmiWithPlant([] { (void)cpu::MemRead32(0x70710304); });
  ASSERT_EQ(findings_.size(), 1u) << Findings();
  EXPECT_NE(findings_[0].find("nothing aimed the driver"), std::string::npos) << findings_[0];
  // A new input starts with nothing aimed but what the booted machine names.
  f_.Reset();
  findings_.clear();
  SmiWithPlant([] { (void)cpu::MemRead32(0x70610304); });
  EXPECT_EQ(findings_.size(), 1u) << Findings();
}

// The table switch takes the vendor table (0x7F100300) out of the RSDT and
// zeroes it; with the XSDT naming it first, where the switch does not look
// for it, the XSDT still lists it. A table the run took out of a list is not
// held to its checksum; one that stands in every list it stood in still is.
TEST_F(FuzzChecks, ATableTheSwitchTookOutOfAListIsNoLongerHeld) {
  constexpr uint64_t kXsdtEntries = sim::kDefaultAcpiLayout.xsdt + 36, kVendor = sim::kDefaultAcpiLayout.vendor,
                     kFadt = sim::kDefaultAcpiLayout.fadt, kHpet = sim::kDefaultAcpiLayout.hpet;
  auto u64 = [](uint64_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  std::vector<uint8_t> swapped = u64(kVendor), second = u64(kFadt);
  swapped.insert(swapped.end(), second.begin(), second.end());  // the same bytes: the checksum holds
  f_.WriteMemory(kXsdtEntries, swapped.data(), swapped.size());
  Mbox(proto::kServiceCommand, {proto::kSvcAcpiSwitch});
  EXPECT_EQ(f_.Call(1), 0);
  EXPECT_EQ(f_.m().ExternalMemRead(kXsdtEntries, 8), kVendor);  // still listed by the XSDT
  EXPECT_EQ(f_.m().ReadBytes(kVendor, 64), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(sim::AcpiListEntries(f_.m(), 4), (std::vector<uint64_t>{kFadt, kHpet}));
  EXPECT_TRUE(findings_.empty()) << Findings();
  // Named twice by each list, the vendor table loses one entry of each to
  // the switch and is zeroed: taken out too (the lists, edited by hand, no
  // longer checksum before the switch, which seals them again).
  f_.Reset();
  std::vector<uint8_t> xsdt_twice = u64(kVendor), rsdt_twice;
  xsdt_twice.resize(16);
  std::copy(xsdt_twice.begin(), xsdt_twice.begin() + 8, xsdt_twice.begin() + 8);
  for (int i = 0; i < 8; ++i) rsdt_twice.push_back(static_cast<uint8_t>(kVendor >> (8 * (i % 4))));
  f_.WriteMemory(kXsdtEntries + 8, xsdt_twice.data(), xsdt_twice.size());  // XSDT: FADT, vendor, vendor
  f_.WriteMemory(sim::kDefaultAcpiLayout.rsdt + 36 + 4, rsdt_twice.data(),
                 rsdt_twice.size());  // RSDT: FADT, vendor, vendor
  Mbox(proto::kServiceCommand, {proto::kSvcAcpiSwitch});
  EXPECT_EQ(f_.Call(1), 0);
  EXPECT_EQ(f_.m().ReadBytes(kVendor, 64), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(sim::AcpiListEntries(f_.m(), 4), (std::vector<uint64_t>{kFadt, kVendor}));
  EXPECT_TRUE(findings_.empty()) << Findings();
  f_.Reset();
  // The HPET table still stands in both lists: held (and the byte is
  // outside what the driver may write).
  SmiWithPlant([] { cpu::MemWrite8(kHpet + 20, 0x5A); });
  ASSERT_FALSE(findings_.empty());
  EXPECT_NE(findings_[0].find("the ACPI table at 0x7f100380 (HPET) checksummed before"), std::string::npos)
      << Findings();
}

// A table an input lists inside one of the blocks the driver answers in
// (the mailbox, OsLevelArea, SetupData) holds bytes the driver writes by
// its protocol: a write there is no table corrupted. Listed elsewhere, the
// same write is found (above: the HPET).
TEST_F(FuzzChecks, ATableListedInsideABlockTheDriverWritesIsNotHeld) {
  constexpr uint64_t kXsdtThirdEntry = 0x7F100080 + 36 + 16;
  const uint64_t blocks[] = {f_.m().mailbox_base(), f_.m().oslevel_base(), f_.m().setup_base()};
  for (uint64_t block : blocks) {
    f_.Reset();
    findings_.clear();
    const uint64_t table = block + 8;
    std::vector<uint8_t> header(40, 0);
    header[4] = 40;
    header[9] = static_cast<uint8_t>(-40);
    f_.WriteMemory(table, header.data(), header.size());
    std::vector<uint8_t> entry(8);
    for (int i = 0; i < 8; ++i) entry[i] = static_cast<uint8_t>(table >> (8 * i));
    f_.WriteMemory(kXsdtThirdEntry, entry.data(), entry.size());
    g_planted_at = table + 32;
    SmiWithPlant([] { cpu::MemWrite8(g_planted_at, 0x5A); });
    EXPECT_TRUE(findings_.empty()) << std::hex << block << ": " << Findings();
  }
}

// The key table that only SetupData names is hidden, and its hide stores
// a fixed checksum: moved to a header the input wrote (which checksums), it
// is not held to its checksum once hidden; listed by the RSDT it is.
TEST_F(FuzzChecks, AHiddenKeyTableIsNotHeldToItsChecksum) {
  const uint64_t kKeyField = f_.m().setup_base() + sim::kSetupKeyTableAddress;
  auto hide = [] {  // what the key table's hide writes
    uint64_t key = g_machine->ExternalMemRead(g_machine->setup_base() + sim::kSetupKeyTableAddress, 4);
    for (uint64_t i = 36; i < 85; ++i) cpu::MemWrite8(key + i, 0xFF);
    cpu::MemWrite8(key + 9, 0x60);
  };
  std::vector<uint8_t> at = {0x00, 0x00, 0x08, 0x7F};  // kStructureBase
  ASSERT_EQ(fuzz::kStructureBase, 0x7F080000u);
  f_.WriteSetup(sim::kSetupKeyTableAddress, at.data(), at.size());
  // A zeroed header of length 85 whose checksum byte makes it sum to 0.
  std::vector<uint8_t> header(36, 0);
  header[4] = 85;
  header[9] = static_cast<uint8_t>(-85);
  f_.WriteMemory(fuzz::kStructureBase, header.data(), header.size());
  ASSERT_EQ(f_.m().ExternalMemRead(kKeyField, 4), fuzz::kStructureBase);
  SmiWithPlant(hide);
  EXPECT_TRUE(findings_.empty()) << Findings();
  // The same bytes over a table the RSDT lists (the HPET, as the key
  // table's address) are found.
  f_.Reset();
  findings_.clear();
  std::vector<uint8_t> hpet = {0x80, 0x03, 0x10, 0x7F};
  f_.WriteSetup(sim::kSetupKeyTableAddress, hpet.data(), hpet.size());
  SmiWithPlant(hide);
  ASSERT_FALSE(findings_.empty());
  EXPECT_NE(Findings().find("the ACPI table at 0x7f100380 (HPET) checksummed before"), std::string::npos) << Findings();
  // The hide's bytes run past the HPET's 56 bytes and the room behind it.
  EXPECT_NE(Findings().find("write of 1 bytes at 0x7f1003c0 (reserved +0x3c0) lies outside every documented region"),
            std::string::npos)
      << Findings();
}

// A restart from the CMOS, flash and variables of an earlier one, with no
// knob set, comes from that one's snapshot: the machine shows what the
// power cycle showed, through the boot and the calls after it. Another
// CMOS, or a knob, makes a power cycle.
TEST_F(FuzzChecks, ARestartLikeAnEarlierOneShowsWhatItsPowerCycleShowed) {
  struct Seen {
    std::vector<uint8_t> nvs, tables, setup;
    sim::CmosState cmos;
    uint8_t answer;
    bool operator==(const Seen& o) const {
      return nvs == o.nvs && tables == o.tables && setup == o.setup && cmos.bank == o.cmos.bank && answer == o.answer;
    }
  };
  auto restart = [&] {
    f_.Restart();
    f_.Smi(proto::kSmiRegisterMailbox);  // the mailbox registered again
    Mbox(proto::kServiceCommand, {proto::kSvcAcpiSwitch});
    uint8_t answer = f_.Call(1);  // the table switch
    return Seen{f_.m().ReadBytes(sim::kAcpiNvsBase, sim::kAcpiNvsSize),
                f_.m().ReadBytes(sim::kReservedBase, sim::kReservedSize),
                f_.m().ReadBytes(f_.m().setup_base(), f_.m().config().setup_size), f_.m().dev().cmos, answer};
  };
  Seen cycled = restart();
  EXPECT_EQ(f_.power_cycles(), 1u);
  f_.Reset();
  EXPECT_TRUE(restart() == cycled);
  EXPECT_EQ(f_.restarts_restored(), 1u);
  EXPECT_EQ(f_.power_cycles(), 1u);

  f_.Reset();
  f_.WriteCmos(1, 0x20, 0x77, false);
  Seen other_cmos = restart();
  EXPECT_EQ(f_.power_cycles(), 2u);
  EXPECT_EQ(other_cmos.cmos.bank[1][0x20], 0x77);
  f_.Reset();
  ASSERT_TRUE(f_.SetKnob("ec.obf-delay-ns", "20000"));
  restart();
  EXPECT_EQ(f_.power_cycles(), 3u);
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// A run may copy hundreds of megabytes (an alternative DSDT image of any
// length): the fuzz machine keeps no count for each address it touches.
TEST_F(FuzzChecks, NoCountIsKeptForEachAddress) {
  Mbox(proto::kServiceCommand, {proto::kSvcAcpiSwitch});
  f_.Call(1);  // the table switch: the image copied over the DSDT
  for (const sim::Machine::AccessCount& c : f_.m().AccessCounts())
    EXPECT_TRUE(c.kind == sim::AccessKind::IoRead || c.kind == sim::AccessKind::IoWrite) << c.address;
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// The table switch follows an XSDT entry by its low 32 bits: with its high
// half set, the vendor entry reads where nothing is mapped, where the
// outside world aimed it. And the alternative image, longer than the DSDT,
// is copied over the tables behind it as the caller asked: they are not
// held to their checksums.
TEST_F(FuzzChecks, TheTableSwitchGoesWhereTheCallerAimedIt) {
  constexpr uint64_t kXsdtVendorEntry = sim::kDefaultAcpiLayout.xsdt + 36 + 8, kDsdt = sim::kDefaultAcpiLayout.dsdt,
                     kImage = sim::kDefaultAcpiLayout.image;
  uint8_t entry[8] = {0x80, 0x03, 0xA3, 0x9C, 0x9C, 0xA3, 0x03, 0x80};  // 0x8003a39c_9ca30380
  f_.WriteMemory(kXsdtVendorEntry, entry, sizeof entry);
  uint8_t length[4] = {0x00, 0x02, 0x00, 0x00};  // 0x200: over the vendor table and the HPET behind the DSDT
  f_.WriteSetup(proto::kSetupDsdtImageLength, length, sizeof length);
  std::vector<uint8_t> image = f_.m().ReadBytes(kImage, 0x200);
  Mbox(proto::kServiceCommand, {proto::kSvcAcpiSwitch});
  EXPECT_EQ(f_.Call(1), 0);
  EXPECT_FALSE(f_.m().memory().IsMapped(0x9CA30380, 1));
  EXPECT_EQ(f_.m().ReadBytes(kDsdt, 0x200), image);
  EXPECT_TRUE(findings_.empty()) << Findings();

  // The switch follows the FADT's DSDT field whatever the FADT's checksum.
  f_.Reset();
  uint8_t broken[1] = {0xFF};
  f_.WriteMemory(sim::kDefaultAcpiLayout.fadt + 9, broken, 1);  // the FADT's checksum byte
  uint8_t image_length[4] = {0x60, 0x00, 0x00, 0x00};
  f_.WriteSetup(proto::kSetupDsdtImageLength, image_length, sizeof image_length);
  Mbox(proto::kServiceCommand, {proto::kSvcAcpiSwitch});
  EXPECT_EQ(f_.Call(1), 0);
  EXPECT_EQ(f_.m().ReadBytes(kDsdt, 0x60), f_.m().ReadBytes(kImage, 0x60));
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// The key table's hide fills the body of the table SetupData[631] names and
// sets its checksum byte to a fixed 0x60, whatever the table was: a table
// that checksummed there no longer does, as the hide leaves it.
TEST_F(FuzzChecks, TheKeyTableAsItsHideLeavesIt) {
  std::vector<uint8_t> t(85, 0x11);
  for (int i = 0; i < 4; ++i) t[i] = static_cast<uint8_t>("ABCD"[i]);
  t[4] = 85, t[5] = t[6] = t[7] = 0;
  t[9] = 0;
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  t[9] = static_cast<uint8_t>(0x100 - sum);
  f_.WriteMemory(fuzz::kStructureBase, t.data(), t.size());
  uint8_t at[4] = {0x00, 0x00, 0x08, 0x7F};
  f_.WriteSetup(631, at, sizeof at);
  SmiWithPlant([] { services::KeyTable(services::kKeyTableHide); });  // as after the key store's erase
  EXPECT_EQ(f_.m().ReadBytes(fuzz::kStructureBase + 36, 49), std::vector<uint8_t>(49, 0xFF));
  EXPECT_EQ(f_.m().ExternalMemRead(fuzz::kStructureBase + 9, 1), 0x60u);
  EXPECT_TRUE(findings_.empty()) << Findings();
}

// The differential mode: the same operation on both engines, with an
// extra access planted on one of them, is found where they part.
TEST(FuzzDifferential, EnginesThatDisagreeAreFound) {
  fuzz::FuzzMachine native(fuzz::EngineKind::Native), image(fuzz::EngineKind::Image);
  std::vector<std::string> findings;
  for (fuzz::FuzzMachine* f : {&native, &image}) {
    f->set_finding_sink([&](const std::string& what) { findings.push_back(what); });
    f->Reset();
  }
  native.Smi(0xC0);
  image.Smi(0xC0);
  fuzz::CompareRecords({&native, &image}, 0);
  EXPECT_TRUE(findings.empty());

  g_plant = [] { (void)cpu::IoRead8(0x80); };
  native.m().AddSwSmiHandler(reinterpret_cast<uint64_t>(&PlantedSmi), sim::kSwSmiValue);
  native.Smi(0xC0);
  image.Smi(0xC0);
  fuzz::CompareRecords({&native, &image}, 1);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].find("the engines differ in the accesses of run 1"), std::string::npos) << findings[0];
}

// Restarts on both engines, powered on and then from the snapshot of the
// first, answer and access alike.
TEST(FuzzDifferential, RestartsAgreeOnBothEngines) {
  fuzz::FuzzMachine native(fuzz::EngineKind::Native), image(fuzz::EngineKind::Image);
  std::vector<std::string> findings;
  for (fuzz::FuzzMachine* f : {&native, &image})
    f->set_finding_sink([&](const std::string& what) { findings.push_back(what); });
  fuzz::ProgramWriter w;
  w.Operation(fuzz::kRestart);
  w.Operation(fuzz::kSmi).Byte(0xE3);
  w.Operation(fuzz::kCall).Byte(0x01);
  w.Operation(fuzz::kRestart);
  for (int input = 0; input < 2; ++input) fuzz::RunProgram({&native, &image}, w.bytes().data(), w.bytes().size());
  EXPECT_TRUE(findings.empty()) << findings.front();
  for (fuzz::FuzzMachine* f : {&native, &image}) {
    EXPECT_EQ(f->power_cycles(), 2u);  // each restart of the first input
    EXPECT_EQ(f->restarts_restored(), 2u);
  }
}

}  // namespace
