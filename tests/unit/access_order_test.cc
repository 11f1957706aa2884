// The order of the driver's reads of the bytes a request hands it is the
// code's, not the compiler's: the same on both engines (the image is built
// by another compiler than the host library may be).
#include <gtest/gtest.h>

#include <vector>

#include "unit/booted_machine.h"

namespace {

class AccessOrder : public ::testing::TestWithParam<const char*> {};

// The EC pass-through: the two marker bytes M[37] and M[36], then for the
// write form the command M[35] and the data M[34].
TEST_P(AccessOrder, TheEcPassThroughReadsItsParametersInOrder) {
  BootedMachine b(GetParam());
  b.set_mbox(32, {0x01, 0x00, 0x42, 0x8A, 0x00, 0x00});
  std::vector<uint64_t> reads;
  b.m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.kind == sim::AccessKind::MemRead && e.address >= b.mbox_at(34) && e.address <= b.mbox_at(37))
      reads.push_back(e.address - b.mbox_at(0));
  });
  EXPECT_EQ(b.Call(2), 1);
  b.m.SetTraceSink(nullptr);
  // The dispatcher's copy of the data bytes comes first, in address order;
  // the handler's four reads last.
  ASSERT_GE(reads.size(), 4u);
  EXPECT_EQ(std::vector<uint64_t>(reads.end() - 4, reads.end()), (std::vector<uint64_t>{37, 36, 35, 34}));
}

// The accesses whose order a handler's steps fix, as the machine shows
// them: each must come after the one before it in the handler's whole
// trace (other accesses may lie between). A mailbox offset (kMbox) or a
// SetupData offset (kSetup) is taken from its block's base.
enum Base : uint8_t { kAbsolute, kMbox, kSetup };
constexpr uint64_t kAnyValue = ~uint64_t{0};
struct Step {
  sim::AccessKind kind;
  Base base;
  uint64_t address;
  uint64_t value = kAnyValue;
};
struct OrderCase {
  const char* name;
  void (*request)(BootedMachine& b);
  std::vector<Step> steps;
};

using K = sim::AccessKind;
constexpr uint16_t kEcCommand = 0x66, kEcData = 0x62, kCmos1Index = 0x72, kCmos1Data = 0x73;
constexpr uint64_t kAcpiBase = 0xE00F8040;  // PCI 00:1f.0 register 0x40 through the window
constexpr uint64_t kEcRam = 0xFF700100;

const OrderCase kOrderCases[] = {
    // SMI 0xE4: PM1 enable's high byte, the year copied into SetupData,
    // then EC command 0x8A with its data byte (2012: 1).
    {"OsLevelReport",
     [](BootedMachine& b) { b.Smi(0xE4); },
     {{K::MemRead, kAbsolute, kAcpiBase},
      {K::IoRead, kAbsolute, 0x1803},
      {K::MemWrite, kSetup, 114},
      {K::IoWrite, kAbsolute, kEcCommand, 0x8A},
      {K::IoWrite, kAbsolute, kEcData, 0x01}}},
    // Preset select 3: the answer in ports 0xB2 and 0xB3 first, then the
    // order into M[34..41], then the store into CMOS.
    {"BootPresetSelect",
     [](BootedMachine& b) {
       b.m.ExternalIoWrite(0xB3, 0x03, 1);
       b.Call(0);
     },
     {{K::IoRead, kAbsolute, 0xB3},
      {K::IoWrite, kAbsolute, 0xB2, 0x03},
      {K::IoWrite, kAbsolute, 0xB3, 0x00},
      {K::MemWrite, kMbox, 34, 0x01},
      {K::MemWrite, kMbox, 35},
      {K::MemWrite, kMbox, 41},
      {K::IoWrite, kAbsolute, kCmos1Data}}},
    // The live values: ':', the processor control register, then ECRAM
    // 0x40, 0x98, 0xA3, 0xA4, each stored before the next is read.
    {"IdentificationLiveValues",
     [](BootedMachine& b) {
       b.set_mbox(32, {0x8D, 0x00, 0x09, 0x20});
       b.Call(2);
     },
     {{K::MemRead, kAbsolute, kAcpiBase},
      {K::MemWrite, kMbox, 36, ':'},
      {K::IoRead, kAbsolute, 0x1810},
      {K::MemWrite, kMbox, 37},
      {K::MemRead, kAbsolute, kEcRam + 0x40},
      {K::MemWrite, kMbox, 38},
      {K::MemRead, kAbsolute, kEcRam + 0x98},
      {K::MemWrite, kMbox, 39},
      {K::MemRead, kAbsolute, kEcRam + 0xA3},
      {K::MemWrite, kMbox, 40},
      {K::MemRead, kAbsolute, kEcRam + 0xA4},
      {K::MemWrite, kMbox, 41}}},
    // The fixed record: the data bytes cleared, the record over them, then
    // M[32] := 0.
    {"IdentificationFixedRecord",
     [](BootedMachine& b) {
       b.set_mbox(32, {0x8D, 0x00, 0x00, 0x00});
       b.Call(2);
     },
     {{K::MemWrite, kMbox, 65, 0x00},
      {K::MemWrite, kMbox, 34, 0x26},
      {K::MemWrite, kMbox, 43, 0x3C},
      {K::MemWrite, kMbox, 45, 0x05},
      {K::MemWrite, kMbox, 32, 0x00}}},
    // The configuration block's read: the options in their order, the
    // boot order from CMOS bytes 0x05..0x08 into M[842..845], and only
    // then M[828] := 0xFF.
    {"ConfigBlockRead",
     [](BootedMachine& b) {
       b.set_mbox(828, {0x00});
       b.set_mbox(33, {0x41});
       b.Call(1);
     },
     {{K::MemWrite, kMbox, 829},
      {K::MemWrite, kMbox, 832, 0x04},
      {K::MemWrite, kMbox, 833},
      {K::MemWrite, kMbox, 835},
      {K::MemWrite, kMbox, 836},
      {K::MemWrite, kMbox, 841},
      {K::IoWrite, kAbsolute, kCmos1Index, 0x85},
      {K::IoWrite, kAbsolute, kCmos1Index, 0x88},
      {K::MemWrite, kMbox, 842},
      {K::MemWrite, kMbox, 828, 0xFF}}},
};

TEST_P(AccessOrder, EachHandlerKeepsTheOrderItsStepsFix) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    BootedMachine b(GetParam());
    std::vector<sim::TraceEvent> trace;
    b.m.SetTraceSink([&](const sim::TraceEvent& e) { trace.push_back(e); });
    c.request(b);
    b.m.SetTraceSink(nullptr);
    size_t at = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      uint64_t address = s.address + (s.base == kMbox ? b.mbox_at(0) : s.base == kSetup ? b.setup_at(0) : 0);
      while (at < trace.size() && !(trace[at].kind == s.kind && trace[at].address == address &&
                                    (s.value == kAnyValue || trace[at].value == s.value)))
        ++at;
      ASSERT_LT(at, trace.size()) << "step " << i << " (" << sim::AccessKindName(s.kind) << " 0x" << std::hex << address
                                  << ") not found after the steps before it";
      ++at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, AccessOrder, ::testing::Values("native", "image"), EngineName);

}  // namespace
