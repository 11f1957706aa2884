// CMOS store: byte access with the interrupt flag saved and restored, bank 1
// bit fields across byte boundaries, refused arguments, and the checksums.
#include <cstdint>
#include <vector>

#include "hw/cmos_map.h"
#include "hw/cmos_store.h"
#include "unit/machine_fixture.h"

namespace {

using sim::AccessKind;

class CmosTest : public MachineTest {
 protected:
  CmosTest() { Attach(); }

  uint8_t& byte(int bank, unsigned index) { return m.dev().cmos.bank[bank][index]; }
  uint64_t cmos_port_accesses() const {
    uint64_t n = 0;
    for (uint16_t p = 0x70; p <= 0x73; ++p) n += count(AccessKind::IoRead, p) + count(AccessKind::IoWrite, p);
    return n;
  }
  void FillBank1(uint8_t seed) {
    for (unsigned i = 0; i < 128; ++i) byte(1, i) = static_cast<uint8_t>(seed + 37 * i);
  }
};

// --- Byte access ---

TEST_F(CmosTest, ByteAccessReachesTheBankItNames) {
  const struct {
    uint8_t bank;
    int real_bank;
    uint16_t index_port, data_port;
  } cases[] = {{0, 0, 0x70, 0x71}, {1, 1, 0x72, 0x73}, {2, 1, 0x72, 0x73}, {0xFF, 1, 0x72, 0x73}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bank));
    m.ClearLogs();
    m.dev().cmos = m.config().devices.cmos;
    byte(c.real_bank, 0x45) = 0x3C;
    EXPECT_EQ(hw::CmosRead(c.bank, 0x45), 0x3C);
    hw::CmosWrite(c.bank, 0x46, 0xC3);
    EXPECT_EQ(byte(c.real_bank, 0x46), 0xC3);
    EXPECT_EQ(byte(1 - c.real_bank, 0x46), m.config().devices.cmos.bank[1 - c.real_bank][0x46]);
    EXPECT_EQ(count(AccessKind::IoWrite, c.index_port), 2u);
    EXPECT_EQ(count(AccessKind::IoRead, c.data_port), 1u);
    EXPECT_EQ(count(AccessKind::IoWrite, c.data_port), 1u);
  }
}

TEST_F(CmosTest, EveryIndexIsWrittenWithBit7Set) {
  std::vector<uint32_t> index_writes;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.kind == AccessKind::IoWrite && (e.address == 0x70 || e.address == 0x72)) index_writes.push_back(e.value);
  });
  hw::CmosRead(0, 0x0A);
  hw::CmosWrite(0, 0x0B, 0x02);
  hw::CmosRead(1, 0x00);
  hw::CmosWrite(1, 0x7F, 0x01);
  hw::CmosReadBits(0x10, 2, 12);
  hw::CmosWriteBits(0x10, 2, 12, 0xABC);
  hw::CmosStoreChecksum(hw::kCmosOptionsHigh);
  ASSERT_FALSE(index_writes.empty());
  for (uint32_t v : index_writes) EXPECT_EQ(v & 0x80, 0x80u) << std::hex << v;
  EXPECT_TRUE(m.dev().cmos.nmi_masked);
}

TEST_F(CmosTest, IndexesPast0x7FAreRefusedWithoutPortAccess) {
  for (uint8_t index : {0x80, 0xC5, 0xFF}) {
    EXPECT_EQ(hw::CmosRead(0, index), 0);
    EXPECT_EQ(hw::CmosRead(1, index), 0);
    hw::CmosWrite(0, index, 0x55);
    hw::CmosWrite(1, index, 0x55);
  }
  EXPECT_EQ(cmos_port_accesses(), 0u);
  EXPECT_EQ(m.dev().cmos.bank, m.config().devices.cmos.bank);
}

// The byte access runs with interrupts off and leaves the flag as it found it.
TEST_F(CmosTest, ByteAccessRestoresTheInterruptFlag) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    int data_accesses = 0;
    m.SetTraceSink([&](const sim::TraceEvent& e) {
      if (e.address == 0x71 || e.address == 0x73) {
        ++data_accesses;
        EXPECT_FALSE(m.interrupts_enabled()) << "data port accessed with interrupts on";
      }
    });
    m.SetInterruptFlag(enabled);
    hw::CmosRead(0, 0x0A);
    EXPECT_EQ(m.interrupts_enabled(), enabled);
    hw::CmosWrite(1, 0x40, 0x12);
    EXPECT_EQ(m.interrupts_enabled(), enabled);
    EXPECT_EQ(data_accesses, 2);
    m.SetTraceSink(nullptr);
  }
}

// The bit-field operations leave the interrupt flag alone.
TEST_F(CmosTest, BitFieldsDoNotTouchTheInterruptFlag) {
  m.SetInterruptFlag(true);
  bool seen_off = false;
  m.SetTraceSink([&](const sim::TraceEvent&) { seen_off |= !m.interrupts_enabled(); });
  hw::CmosReadBits(0x20, 3, 9);
  hw::CmosWriteBits(0x20, 3, 9, 0x1FF);
  EXPECT_FALSE(seen_off);
  EXPECT_TRUE(m.interrupts_enabled());
}

// --- Bit fields ---

struct FieldCase {
  uint8_t index, bit, width;
  uint32_t value;
  std::vector<uint8_t> before;  // bytes from index - 1 on
  std::vector<uint8_t> after;
  uint32_t read_back;
  uint64_t data_reads;  // reads of port 0x73 by the write
};

TEST_F(CmosTest, WriteBitsChangesOnlyTheFieldAndReadsOnlyPartialBytes) {
  const FieldCase cases[] = {
      // One bit: only bit 3 of 0x6B changes.
      {0x6B, 3, 1, 1, {0x11, 0xA5, 0x22}, {0x11, 0xAD, 0x22}, 1, 2},
      {0x6B, 3, 1, 0, {0x11, 0xFF, 0x22}, {0x11, 0xF7, 0x22}, 0, 2},
      // 12 bits at bit 2 of 0x10: bits 2..7 of 0x10 and 0..5 of 0x11.
      {0x10, 2, 12, 0xABC, {0x99, 0x5A, 0xC3, 0x77}, {0x99, 0xF2, 0xEA, 0x77}, 0xABC, 2},
      {0x10, 2, 12, 0x000, {0x99, 0xFF, 0xFF, 0x77}, {0x99, 0x03, 0xC0, 0x77}, 0x000, 2},
      // The value is masked to the width: 9 in three bits stores 1.
      {0x04, 2, 3, 9, {0x00, 0xFF, 0x00}, {0x00, 0xE7, 0x00}, 1, 2},
      // 32 bits at bit 4: five bytes, the fifth keeps bits 4..7 and takes the top nibble.
      {0x20,
       4,
       32,
       0x12345678,
       {0xEE, 0xAB, 0x00, 0x00, 0x00, 0xCD, 0xEE},
       {0xEE, 0x8B, 0x67, 0x45, 0x23, 0xC1, 0xEE},
       0x12345678,
       2},
      // 32 bits at bit 0: four whole bytes, none of them read.
      {0x30, 0, 32, 0xDEADBEEF, {0x01, 0, 0, 0, 0, 0x02}, {0x01, 0xEF, 0xBE, 0xAD, 0xDE, 0x02}, 0xDEADBEEF, 0},
      // A whole byte is written without being read.
      {0x41, 0, 8, 0x5A, {0x01, 0xFF, 0x02}, {0x01, 0x5A, 0x02}, 0x5A, 0},
      // Low nibble at bit 0: the byte is read once to keep the top bits.
      {0x42, 0, 4, 0x6, {0x01, 0x9F, 0x02}, {0x01, 0x96, 0x02}, 0x6, 1},
      // A field ending on a byte boundary: top bits of 0x50, all of 0x51.
      {0x50, 5, 11, 0x7FF, {0x01, 0x00, 0x00, 0x02}, {0x01, 0xE0, 0xFF, 0x02}, 0x7FF, 1},
      // The last indexes of the bank are in range.
      {0x7E, 0, 16, 0xBEEF, {0x01, 0x00, 0x00}, {0x01, 0xEF, 0xBE}, 0xBEEF, 0},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "index 0x" << std::hex << int(c.index) << " bit " << std::dec << int(c.bit)
                                    << " width " << int(c.width));
    m.ClearLogs();
    for (size_t i = 0; i < c.before.size(); ++i) byte(1, c.index - 1 + i) = c.before[i];
    hw::CmosWriteBits(c.index, c.bit, c.width, c.value);
    std::vector<uint8_t> got;
    for (size_t i = 0; i < c.after.size(); ++i) got.push_back(byte(1, c.index - 1 + i));
    EXPECT_EQ(got, c.after);
    EXPECT_EQ(count(AccessKind::IoRead, 0x73), c.data_reads);
    EXPECT_EQ(hw::CmosReadBits(c.index, c.bit, c.width), c.read_back);
  }
}

// Every start bit and width: the field lands bit by bit where it belongs,
// its neighbours keep their values, and it reads back masked to its width.
TEST_F(CmosTest, BitFieldsRoundTripForEveryStartBitAndWidth) {
  constexpr uint8_t kIndex = 0x18;
  for (uint8_t bit = 0; bit < 8; ++bit) {
    for (uint8_t width = 1; width <= 32; ++width) {
      SCOPED_TRACE(testing::Message() << "bit " << int(bit) << " width " << int(width));
      FillBank1(static_cast<uint8_t>(bit * 7 + width));
      std::array<uint8_t, 128> expect = m.dev().cmos.bank[1];
      uint32_t value = 0x9E3779B9u * (bit + 1) ^ (width * 0x01010101u);
      for (unsigned k = 0; k < width; ++k) {
        unsigned pos = bit + k;
        uint8_t mask = static_cast<uint8_t>(1u << (pos % 8));
        uint8_t& b = expect[kIndex + pos / 8];
        b = static_cast<uint8_t>(((value >> k) & 1) ? (b | mask) : (b & ~mask));
      }
      hw::CmosWriteBits(kIndex, bit, width, value);
      ASSERT_EQ(m.dev().cmos.bank[1], expect);
      uint32_t masked = width == 32 ? value : value & ((1u << width) - 1u);
      ASSERT_EQ(hw::CmosReadBits(kIndex, bit, width), masked);
    }
  }
}

TEST_F(CmosTest, RefusedFieldsTouchNoPort) {
  const struct {
    uint8_t index, bit, width;
  } cases[] = {
      {0x10, 0, 0},   {0x10, 3, 0},  {0x10, 0, 33},  {0x10, 4, 33},
      {0x10, 0, 255}, {0x10, 8, 1},  {0x10, 200, 4},  // start bit outside the byte
      {0x7F, 4, 8},   {0x7E, 1, 16}, {0x7C, 1, 32},   // fields running past 0x7F
      {0x80, 0, 1},   {0xFF, 0, 8},
  };
  FillBank1(0x5A);
  std::array<uint8_t, 128> before = m.dev().cmos.bank[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "index 0x" << std::hex << int(c.index) << " bit " << std::dec << int(c.bit)
                                    << " width " << int(c.width));
    EXPECT_EQ(hw::CmosReadBits(c.index, c.bit, c.width), 0u);
    hw::CmosWriteBits(c.index, c.bit, c.width, 0xFFFFFFFF);
  }
  EXPECT_EQ(cmos_port_accesses(), 0u);
  EXPECT_EQ(m.dev().cmos.bank[1], before);
}

// The general form works on any port pair; bank 0 through 0x70/0x71.
TEST_F(CmosTest, GeneralBitFieldFormUsesTheGivenPorts) {
  byte(0, 0x40) = 0xF0;
  byte(0, 0x41) = 0x0F;
  hw::CmosWriteBitsOn(0x70, 0x71, 0x40, 4, 8, 0x3C);
  EXPECT_EQ(byte(0, 0x40), 0xC0);
  EXPECT_EQ(byte(0, 0x41), 0x03);
  EXPECT_EQ(hw::CmosReadBitsOn(0x70, 0x71, 0x40, 4, 8), 0x3Cu);
  EXPECT_EQ(count(AccessKind::IoWrite, 0x72) + count(AccessKind::IoRead, 0x73), 0u);
}

// --- Checksums ---

struct RangeCase {
  const char* name;
  hw::CmosChecksumRange range;
};

class CmosChecksum : public ::testing::WithParamInterface<RangeCase>, public CmosTest {};

TEST_P(CmosChecksum, StoreThenVerifyAndDetectEveryChangedByte) {
  const hw::CmosChecksumRange r = GetParam().range;
  uint16_t sum = 0;
  for (unsigned i = r.first; i <= r.last; ++i) {
    byte(1, i) = static_cast<uint8_t>(0xC0 + 13 * i);
    sum = static_cast<uint16_t>(sum + byte(1, i));
  }
  byte(1, r.hiIndex) = 0;
  byte(1, r.loIndex) = 0;
  hw::CmosStoreChecksum(1, r.first, r.last, r.hiIndex, r.loIndex);
  EXPECT_EQ(byte(1, r.hiIndex), sum >> 8);
  EXPECT_EQ(byte(1, r.loIndex), sum & 0xFF);
  EXPECT_EQ(hw::CmosVerifyChecksum(1, r.first, r.last, r.hiIndex, r.loIndex), EFI_SUCCESS);
  for (unsigned i = r.first; i <= r.last; ++i) {
    SCOPED_TRACE(i);
    uint8_t saved = byte(1, i);
    byte(1, i) = static_cast<uint8_t>(saved + 1);
    EXPECT_EQ(hw::CmosVerifyChecksum(r), EFI_VOLUME_CORRUPTED);
    byte(1, i) = saved;
  }
  EXPECT_EQ(hw::CmosVerifyChecksum(r), EFI_SUCCESS);
  // A damaged stored sum is a mismatch too.
  byte(1, r.hiIndex) ^= 0x01;
  EXPECT_EQ(hw::CmosVerifyChecksum(r), EFI_VOLUME_CORRUPTED);
}

TEST_P(CmosChecksum, TwelveBytesOfFFSumTo0x0BF4HighByteFirst) {
  const hw::CmosChecksumRange r = GetParam().range;
  for (unsigned i = r.first; i <= r.last; ++i) byte(1, i) = 0xFF;
  std::vector<uint8_t> data_writes;
  m.SetTraceSink([&](const sim::TraceEvent& e) {
    if (e.kind == AccessKind::IoWrite && e.address == 0x73) data_writes.push_back(static_cast<uint8_t>(e.value));
  });
  hw::CmosStoreChecksum(r);
  EXPECT_EQ(byte(1, r.hiIndex), 0x0B);
  EXPECT_EQ(byte(1, r.loIndex), 0xF4);
  EXPECT_EQ(data_writes, (std::vector<uint8_t>{0x0B, 0xF4}));
  EXPECT_EQ(count(AccessKind::IoRead, 0x73), 12u);
}

INSTANTIATE_TEST_SUITE_P(Ranges, CmosChecksum,
                         ::testing::Values(RangeCase{"Low", hw::kCmosOptionsLow},
                                           RangeCase{"High", hw::kCmosOptionsHigh}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CmosTest, DefaultMachineChecksumsAreValid) {
  EXPECT_EQ(hw::CmosVerifyChecksum(hw::kCmosOptionsLow), EFI_SUCCESS);
  EXPECT_EQ(hw::CmosVerifyChecksum(hw::kCmosOptionsHigh), EFI_SUCCESS);
}

TEST_F(CmosTest, SumOfAnEmptyOrOutOfRangeRangeIsZeroWithoutPortAccess) {
  FillBank1(0x33);
  const struct {
    uint8_t first, last;
  } cases[] = {{0x05, 0x04}, {0x7F, 0x00}, {0x60, 0xFF}, {0x00, 0x80}, {0xFF, 0xFF}, {0x90, 0x85}};
  for (const auto& c : cases) EXPECT_EQ(hw::CmosSum(1, c.first, c.last), 0) << int(c.first) << ".." << int(c.last);
  EXPECT_EQ(cmos_port_accesses(), 0u);
  // The whole bank is a valid range.
  uint16_t sum = 0;
  for (unsigned i = 0; i < 128; ++i) sum = static_cast<uint16_t>(sum + byte(1, i));
  EXPECT_EQ(hw::CmosSum(1, 0x00, 0x7F), sum);
  EXPECT_EQ(hw::CmosSum(1, 0x33, 0x33), byte(1, 0x33));
}

}  // namespace
