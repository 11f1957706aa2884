// The software-SMI dispatcher and its small sub-functions: OS level report
// (0xE4), turbo control (0xFC) and the USB register step (0xFD).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sim/devices/usb.h"
#include "tests/unit/sw_smi_fixture.h"

namespace {

using sim::AccessKind;

constexpr uint32_t kMiscEnable = 0x1A0;
// In IA32_MISC_ENABLE a set bit 38 means turbo is off, so the tests below read it inverted. The
// shift needs a 64-bit operand.
constexpr uint64_t kTurboDisable = 1ULL << 38;

// --- Dispatch ---

class DispatchTest : public ::testing::WithParamInterface<uint8_t>, public SwSmiTest {};

// Traces the driver's own accesses during one SMI. The first must read port 0xB3 and the second
// must write 0 to it; after that the address may not appear again, so a sub-function has to work
// from the code already fetched.
TEST_P(DispatchTest, PortB3IsClearedBeforeTheSubFunctionRuns) {
  struct Access {
    AccessKind kind;
    uint64_t address, value;
  };
  std::vector<Access> seen;
  m.SetTraceSink([&](const sim::TraceEvent& e) { seen.push_back({e.kind, e.address, e.value}); });
  Smi(GetParam());
  // The sink refers to the local vector, so it is removed as soon as the SMI is done and before
  // anything can leave the function.
  m.SetTraceSink(nullptr);
  EXPECT_EQ(m.ExternalIoRead(0xB3, 1), 0u);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, AccessKind::IoRead);
  EXPECT_EQ(seen[0].address, 0xB3u);
  EXPECT_EQ(seen[1].kind, AccessKind::IoWrite);
  EXPECT_EQ(seen[1].address, 0xB3u);
  EXPECT_EQ(seen[1].value, 0u);
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_NE(seen[i].address, 0xB3u) << "access " << i;
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfCode, DispatchTest,
                         ::testing::Values(0xC0, 0xC4, 0xE4, 0xFC, 0xFD, 0xFE, 0x00, 0x01, 0xE5, 0xFF),
                         [](const ::testing::TestParamInfo<uint8_t>& i) { return fmt::format("Code{:02X}", i.param); });

TEST_F(SwSmiTest, UnlistedCodeOnlyClearsThePort) {
  for (uint8_t code : {0x00, 0x42, 0xC1, 0xE2, 0xE5, 0xFB, 0xFF}) {
    uint64_t before = m.driver_accesses();
    Smi(code);
    // The two accesses are the read of port 0xB3 and the write that clears it. The difference is
    // taken per code because the counter keeps running; int(code) prints a number instead of a
    // character.
    EXPECT_EQ(m.driver_accesses() - before, 2u) << "code 0x" << std::hex << int(code);
    EXPECT_EQ(m.ExternalIoRead(0xB3, 1), 0u);
  }
  EXPECT_TRUE(m.dev().ec.log.empty());
  EXPECT_TRUE(m.dev().pm.processor_control_log.empty());
}

// Writes 0xBD instead of 0xBE to port 0xB2. The code left in port 0xB3 and the unchanged access
// count show that the dispatcher did not even read it.
TEST_F(SwSmiTest, OtherSmiValuesDoNotReachTheDispatcher) {
  uint64_t before = m.driver_accesses();
  m.ExternalIoWrite(0xB3, 0xE4, 1);
  m.ExternalIoWrite(0xB2, 0xBD, 1);
  EXPECT_EQ(m.ExternalIoRead(0xB3, 1), 0xE4u);
  EXPECT_EQ(m.driver_accesses(), before);
}

// --- OS level report (0xE4) ---

struct OsLevelCase {
  const char* name;
  // Bit 8 decides: when it is clear, the reported year is replaced by 2008. 0xFE21 has many bits
  // set but not bit 8, while 0x0120 has it.
  uint16_t pm1_enable;
  uint16_t reported;
  uint16_t year;  // OsLevelArea[0..1] and SetupData[114..115] afterwards
  // The byte that follows 0x8A to the EC. The rows put the change between 2011, which sends 0, and
  // 2012, which sends 1; a year replaced by 2008 sends 0 as well.
  uint8_t ec_data;
};

class OsLevelTest : public ::testing::WithParamInterface<OsLevelCase>, public SwSmiTest {};

TEST_P(OsLevelTest, ReportsTheYear) {
  const OsLevelCase& c = GetParam();
  m.dev().pm.pm1_enable = c.pm1_enable;
  set_oslevel_year(c.reported);
  // Clears the SetupData copy so that a year left there earlier cannot pass for one written by
  // this SMI.
  set_setup16(114, 0);
  Smi(0xE4);
  EXPECT_EQ(oslevel_year(), c.year);
  EXPECT_EQ(setup16(114), c.year);
  EXPECT_EQ(ec_bytes(), (std::vector<uint8_t>{0x8A, c.ec_data}));
  EXPECT_EQ(m.dev().pm.pm1_enable, c.pm1_enable) << "PM1 enable is only read";
}

INSTANTIATE_TEST_SUITE_P(Cases, OsLevelTest,
                         ::testing::Values(OsLevelCase{"ButtonOff2012Becomes2008", 0x0000, 2012, 2008, 0},
                                           OsLevelCase{"ButtonOffOtherBitsSet", 0xFE21, 2012, 2008, 0},
                                           OsLevelCase{"ButtonOff2006Becomes2008", 0x0000, 2006, 2008, 0},
                                           OsLevelCase{"ButtonOn2012", 0x0100, 2012, 2012, 1},
                                           OsLevelCase{"ButtonOn2013", 0x0100, 2013, 2013, 1},
                                           OsLevelCase{"ButtonOn2011", 0x0100, 2011, 2011, 0},
                                           OsLevelCase{"ButtonOn2009", 0x0120, 2009, 2009, 0},
                                           OsLevelCase{"ButtonOnZero", 0x0100, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwSmiTest, OsLevelReportReadsPm1EnableAtTheCurrentAcpiBase) {
  MoveAcpiBase(0x2000);
  ASSERT_EQ(m.dev().pm.base, 0x2000);
  m.dev().pm.pm1_enable = 0x0000;
  set_oslevel_year(2012);
  Smi(0xE4);
  // Bit 8 of the 16-bit PM1 enable register at base + 2 lies in its high byte, at base + 3. With
  // the base moved to 0x2000 that is port 0x2003; 0x1803 is the same byte at the former base.
  EXPECT_EQ(count(AccessKind::IoRead, 0x2003), 1u);
  EXPECT_EQ(count(AccessKind::IoRead, 0x1803), 0u);
  EXPECT_EQ(oslevel_year(), 2008);
}

// --- Turbo control (0xFC) ---

struct TurboCase {
  const char* name;
  uint8_t control;   // SetupData[446]
  uint8_t reenable;  // SetupData[425]
  bool ec_allows;    // ECRAM[0x40] bit 3
  bool disabled;     // MSR 0x1A0 bit 38 before
  bool written;
  bool disabled_after;
};

class TurboTest : public ::testing::WithParamInterface<TurboCase>, public SwSmiTest {};

// A control byte of 0 ends the step before the MSR is read. Otherwise the MSR is read once: the
// EC's permission together with the re-enable option clears bit 38, a missing permission sets it
// whatever the option says, and a write follows only if the bit changes.
TEST_P(TurboTest, WritesTheMsrOnlyWhenBit38Changes) {
  const TurboCase& c = GetParam();
  // The constant has bit 38 set, so it is masked out here and added per case. The remaining bits,
  // 0x850089, must come through a write unchanged.
  constexpr uint64_t kOtherBits = 0x0000004000850089ULL & ~kTurboDisable;
  set_setup8(446, c.control);
  set_setup8(425, c.reenable);
  // 0xF8 has bit 3 set and 0xF7 has it clear with the other seven bits set, so a test of the wrong
  // bit or of the whole byte would show.
  m.dev().ec.ram[0x40] = c.ec_allows ? 0xF8 : 0xF7;
  m.dev().msrs[kMiscEnable] = kOtherBits | (c.disabled ? kTurboDisable : 0);
  Smi(0xFC);
  EXPECT_EQ(count(AccessKind::MsrWrite, kMiscEnable), c.written ? 1u : 0u);
  EXPECT_EQ(m.dev().msrs[kMiscEnable], kOtherBits | (c.disabled_after ? kTurboDisable : 0));
  EXPECT_EQ(count(AccessKind::MsrRead, kMiscEnable), c.control != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TurboTest,
                         ::testing::Values(
                             // Stop cases: the MSR is left alone.
                             TurboCase{"ControlOffWhileEcForbids", 0, 1, false, false, false, false},
                             TurboCase{"ControlOffWhileEcAllows", 0, 1, true, true, false, true},
                             TurboCase{"AllowedButReenableOff", 1, 0, true, true, false, true},
                             TurboCase{"AllowedAndAlreadyEnabled", 1, 1, true, false, false, false},
                             TurboCase{"ForbiddenAndAlreadyDisabled", 1, 1, false, true, false, true},
                             TurboCase{"ForbiddenReenableOffAlreadyDisabled", 1, 0, false, true, false, true},
                             // Changes.
                             TurboCase{"AllowedEnablesTurbo", 1, 1, true, true, true, false},
                             TurboCase{"ForbiddenDisablesTurbo", 1, 1, false, false, true, true},
                             TurboCase{"ForbiddenDisablesEvenWithReenableOff", 1, 0, false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bit 3 clear means the EC forbids turbo, so the first SMI sets bit 38 and the second finds it set
// already. SetupData[446] keeps its default, which must be nonzero for this to work.
TEST_F(SwSmiTest, TurboControlTwiceWritesOnce) {
  m.dev().ec.ram[0x40] = 0x00;
  Smi(0xFC);
  Smi(0xFC);
  EXPECT_EQ(count(AccessKind::MsrWrite, kMiscEnable), 1u);
  EXPECT_NE(m.dev().msrs[kMiscEnable] & kTurboDisable, 0u);
}

// --- USB register step (0xFD) ---

class UsbStepTest : public SwSmiTest {
 protected:
  uint8_t xhci_byte() { return m.dev().usb.xhci.regs[sim::kXhciStepRegister]; }
  uint16_t ehci_word() {
    return static_cast<uint16_t>(m.dev().usb.ehci.regs[sim::kEhciStepRegister] |
                                 m.dev().usb.ehci.regs[sim::kEhciStepRegister + 1] << 8);
  }
  // Sets CMOS bank 1 index 0x01 and 0x60 as the option screens would.
  void Options(uint8_t index01, uint8_t index60) {
    m.dev().cmos.bank[1][0x01] = index01;
    m.dev().cmos.bank[1][0x60] = index60;
  }
  size_t controller_writes() const { return m.dev().usb.xhci.writes.size() + m.dev().usb.ehci.writes.size(); }
};

// 0xFE sets every bit of index 0x01 except bit 0, which shows that bit 0 alone enables the step.
// Index 0x60 holds a value that would let it run, so the stop can only come from index 0x01.
TEST_F(UsbStepTest, DisabledStepStillSendsTheEcCommandAndOneDelay) {
  Options(0xFE, 0x01);
  Smi(0xFD);
  EXPECT_EQ(ec_bytes(), std::vector<uint8_t>{0x55});
  EXPECT_EQ(m.dev().delay.writes, 1u);
  EXPECT_EQ(m.dev().delay.last, 0xED);
  EXPECT_EQ(controller_writes(), 0u);
  EXPECT_EQ(xhci_byte(), 0x13);
}

// The step's writes in their order: the EC command before the first delay,
// each controller register before the delay that follows it.
TEST_F(UsbStepTest, WritesComeInTheirOrder) {
  Options(0x01, 0x01);
  set_setup16(114, 2009);
  uint64_t xhci = m.dev().usb.xhci.base + sim::kXhciStepRegister, ehci = m.dev().usb.ehci.base + sim::kEhciStepRegister;
  std::vector<std::string> writes;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.kind == AccessKind::IoWrite && e.address == 0x66) writes.push_back(fmt::format("ec 0x{:02x}", e.value));
    if (e.kind == AccessKind::IoWrite && e.address == 0xED) writes.push_back("delay");
    if (e.kind == AccessKind::MemWrite && e.address == xhci) writes.push_back("xhci");
    if (e.kind == AccessKind::MemWrite && e.address == ehci) writes.push_back("ehci");
  });
  Smi(0xFD);
  EXPECT_EQ(writes, (std::vector<std::string>{"ec 0x55", "delay", "xhci", "delay", "ehci", "delay"}));
}

struct UsbModeCase {
  const char* name;
  uint16_t year;
  uint8_t index60;
  bool runs;
};

class UsbModeTest : public ::testing::WithParamInterface<UsbModeCase>, public UsbStepTest {};

TEST_P(UsbModeTest, ModeFieldDependsOnTheOsLevel) {
  const UsbModeCase& c = GetParam();
  Options(0x01, c.index60);
  set_setup16(114, c.year);
  Smi(0xFD);
  EXPECT_EQ(ec_bytes(), std::vector<uint8_t>{0x55});
  if (c.runs) {
    EXPECT_EQ(m.dev().delay.writes, 3u);
    EXPECT_EQ(xhci_byte(), 0x03);
    EXPECT_EQ(ehci_word(), 0x0010);
    ASSERT_EQ(m.dev().usb.xhci.writes.size(), 1u);
    EXPECT_EQ(m.dev().usb.xhci.writes[0].offset, sim::kXhciStepRegister);
    EXPECT_EQ(m.dev().usb.xhci.writes[0].size, 1u);
    ASSERT_EQ(m.dev().usb.ehci.writes.size(), 1u);
    EXPECT_EQ(m.dev().usb.ehci.writes[0].offset, sim::kEhciStepRegister);
    EXPECT_EQ(m.dev().usb.ehci.writes[0].size, 2u);
    EXPECT_EQ(m.dev().usb.ehci.writes[0].value, 0x0010u);
  } else {
    EXPECT_EQ(m.dev().delay.writes, 1u);
    EXPECT_EQ(controller_writes(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbModeTest,
                         ::testing::Values(UsbModeCase{"Year2009Mode1", 2009, 0x01, true},
                                           UsbModeCase{"Year2009Mode5Stops", 2009, 0x05, false},
                                           UsbModeCase{"Year2009Mode1WithBit6", 2009, 0x41, true},
                                           UsbModeCase{"Year2009Mode0Bit6Stops", 2009, 0x40, false},
                                           UsbModeCase{"Year2006UsesNewField", 2006, 0x01, true},
                                           UsbModeCase{"Year2005Bit6Runs", 2005, 0x40, true},
                                           UsbModeCase{"Year2005Bit6ClearStops", 2005, 0x01, false},
                                           UsbModeCase{"Year2005Bit6WithOtherBits", 2005, 0xC7, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbStepTest, RegisterBlocksFollowTheirBars) {
  m.ExternalMemWrite(sim::kXhciBarAddress, 0xF6000004, 4);  // xHCI, 64-bit BAR
  m.ExternalMemWrite(sim::kEhciBarAddress, 0xF6100000, 4);  // EHCI
  ASSERT_EQ(m.dev().usb.xhci.base, 0xF6000000u);
  ASSERT_EQ(m.dev().usb.ehci.base, 0xF6100000u);
  Smi(0xFD);
  EXPECT_EQ(count(AccessKind::MemWrite, 0xF6000480), 1u);
  EXPECT_EQ(count(AccessKind::MemWrite, 0xF6100069), 1u);
  EXPECT_EQ(count(AccessKind::MemWrite, 0xF7F00480), 0u);
  EXPECT_EQ(xhci_byte(), 0x03);
  EXPECT_EQ(ehci_word(), 0x0010);
}

TEST_F(UsbStepTest, XhciBarLowBitsAreMaskedOff) {
  // An xHCI BAR whose address bits below 64 KB are set still selects the
  // 64 KB block the driver masks to.
  m.ExternalMemWrite(sim::kXhciBarAddress, 0xF6008004, 4);
  Smi(0xFD);
  EXPECT_EQ(count(AccessKind::MemWrite, 0xF6000480), 1u);
  EXPECT_EQ(xhci_byte(), 0x03);
}

TEST_F(UsbStepTest, UnassignedOrAbsentControllerIsNotWritten) {
  m.ExternalMemWrite(sim::kEhciBarAddress, 0, 4);  // EHCI without a block
  m.dev().pci.functions.erase(sim::kXhciBdf);      // no xHCI controller
  m.RemapUsbBlocks();
  Smi(0xFD);
  EXPECT_EQ(m.dev().delay.writes, 3u);
  EXPECT_EQ(count(AccessKind::MemWrite, sim::kEhciStepRegister), 0u);
  EXPECT_EQ(count(AccessKind::MemWrite, 0xFFFF0480), 0u);
  EXPECT_EQ(controller_writes(), 0u);
}

// A BAR is outside input: software outside SMM can point it anywhere,
// SMRAM included. When the SMRAM known at start-up (the processor's SMRR
// pair, MSRs 0x1F2/0x1F3, present when IA32_MTRRCAP bit 11 is set, and the
// SMM access service's 0x02000000..0x03FFFFFF) holds one of the register's
// bytes, or the register runs past 4 GB, that controller is not touched;
// the other one and the delays are unchanged.
struct SmramCase {
  const char* name;
  uint64_t mtrrcap, smrr_base, smrr_mask;
  uint32_t xhci_bar, ehci_bar;
  bool xhci_written, ehci_written;
  uint64_t xhci_target, ehci_target;  // where each register's first byte lies
};

// GoogleTest finds this overload by the parameter's type and prints the case name in place of a
// dump of the struct's bytes.
void PrintTo(const SmramCase& c, std::ostream* os) { *os << c.name; }

class UsbSmramTest : public ::testing::WithParamInterface<SmramCase>, public UsbStepTest {};

TEST_P(UsbSmramTest, RegisterInsideSmramIsNotTouched) {
  const SmramCase& c = GetParam();
  // SMRAM is recorded at start-up: the SMRR pair takes effect from a boot.
  m.config().devices.msrs[0xFE] = c.mtrrcap;
  m.config().devices.msrs[0x1F2] = c.smrr_base;
  m.config().devices.msrs[0x1F3] = c.smrr_mask;
  ASSERT_EQ(m.Reboot().inner_status, 0u);
  m.ClearLogs();
  m.ExternalMemWrite(sim::kXhciBarAddress, c.xhci_bar, 4);
  m.ExternalMemWrite(sim::kEhciBarAddress, c.ehci_bar, 4);
  Options(0x01, 0x01);
  set_setup16(114, 2009);
  Smi(0xFD);
  EXPECT_EQ(ec_bytes(), std::vector<uint8_t>{0x55});
  EXPECT_EQ(m.dev().delay.writes, 3u);
  EXPECT_EQ(count(AccessKind::MemWrite, c.xhci_target), c.xhci_written ? 1u : 0u);
  EXPECT_EQ(count(AccessKind::MemRead, c.xhci_target), c.xhci_written ? 1u : 0u);
  EXPECT_EQ(count(AccessKind::MemWrite, c.ehci_target), c.ehci_written ? 1u : 0u);
}

// IA32_MTRRCAP: 0x0D0A is a usual value (ten variable ranges, fixed
// ranges, write-combining, SMRR in bit 11); 0x050A lacks the SMRR bit.
constexpr uint64_t kSmrrCap = 1ULL << 11;
// Same bit as kSmrrCap but in another register: there it says that the processor has the SMRR
// pair, here, in the mask MSR, that the pair is switched on.
constexpr uint64_t kSmrrValid = 1ULL << 11;
// TSEG of 8 MB at 0x7F800000, write-back.
constexpr uint64_t kTsegBase = 0x7F800006;
// An address is in SMRAM if its bits under the mask equal those of the base: 0x7FC00069 &
// 0xFF800000 is 0x7F800000, so it is inside. The range ends at 0x7FFFFFFF.
constexpr uint64_t kTsegMask = 0xFF800000 | kSmrrValid;

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbSmramTest,
    ::testing::Values(SmramCase{"EhciBarInSmram", 0x0D0A, kTsegBase, kTsegMask, 0xF7F00004, 0x7FC00000, true, false,
                                0xF7F00480, 0x7FC00069},
                      SmramCase{"XhciBarInSmram", 0x0D0A, kTsegBase, kTsegMask, 0x7F810004, 0xF7F18000, false, true,
                                0x7F810480, 0xF7F18069},
                      // The 16-bit register's second byte is the first byte of SMRAM.
                      SmramCase{"EhciRegisterEndsInSmram", kSmrrCap, 0x10001006, 0xFFFFF000 | kSmrrValid, 0xF7F00004,
                                0x10000F96, true, false, 0xF7F00480, 0x10000FFF},
                      SmramCase{"EhciRegisterEndsBelowSmram", kSmrrCap, 0x10001006, 0xFFFFF000 | kSmrrValid, 0xF7F00004,
                                0x10000F95, true, true, 0xF7F00480, 0x10000FFE},
                      // A 32-bit BAR near the top: the register must end below 4 GB.
                      SmramCase{"EhciRegisterPast4G", kSmrrCap, kTsegBase, kTsegMask, 0xF7F00004, 0xFFFFFF97, true,
                                false, 0xF7F00480, 0x100000000},
                      SmramCase{"EhciRegisterStraddles4G", kSmrrCap, kTsegBase, kTsegMask, 0xF7F00004, 0xFFFFFF96, true,
                                false, 0xF7F00480, 0xFFFFFFFF},
                      SmramCase{"EhciRegisterEndsAt4G", kSmrrCap, kTsegBase, kTsegMask, 0xF7F00004, 0xFFFFFF95, true,
                                true, 0xF7F00480, 0xFFFFFFFE},
                      // Without SMRR support, or with the pair not enabled, the access
                      // service's range alone is SMRAM, which these BARs miss.
                      SmramCase{"NoSmrrSupport", 0x050A, kTsegBase, kTsegMask, 0x7F810004, 0x7FC00000, true, true,
                                0x7F810480, 0x7FC00069},
                      SmramCase{"SmrrNotEnabled", kSmrrCap, kTsegBase, 0xFF800000, 0x7F810004, 0x7FC00000, true, true,
                                0x7F810480, 0x7FC00069},
                      SmramCase{"DefaultBarsOutsideSmram", kSmrrCap, kTsegBase, kTsegMask, 0xF7F00004, 0xF7F18000, true,
                                true, 0xF7F00480, 0xF7F18069}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbStepTest, OnlyTheAssignedControllerIsWritten) {
  m.ExternalMemWrite(sim::kEhciBarAddress, 0, 4);
  Smi(0xFD);
  EXPECT_EQ(xhci_byte(), 0x03);
  EXPECT_EQ(m.dev().usb.ehci.writes.size(), 0u);
  EXPECT_EQ(count(AccessKind::MemWrite, sim::kEhciStepRegister), 0u);
}

}  // namespace
