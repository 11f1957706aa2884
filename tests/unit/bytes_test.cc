// Byte and number helpers: overlapping moves and the BCD conversions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "hw/bytes.h"
#include "sim/machine_layout.h"
#include "unit/machine_fixture.h"

namespace {

// The 32 bytes run from 0x10 to 0x2F without a repeat, so a byte that lands in the wrong place
// can't pass for the right one.
std::array<uint8_t, 32> Pattern() {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x10 + i);
  return b;
}

TEST(MoveBytes, ShiftsUpByOneWithoutRepeatingTheFirstByte) {
  std::array<uint8_t, 10> b = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE};
  // The destination starts inside the source, so the copy has to run from the last byte down;
  // going upwards would spread the 1 over all eight places.
  hw::MoveBytes(b.data() + 1, b.data(), 8);
  EXPECT_EQ(b, (std::array<uint8_t, 10>{1, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));
}

TEST(MoveBytes, ShiftsDownByOne) {
  std::array<uint8_t, 10> b = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
  // Here the copy has to run upwards. b[8] keeps its 8 because the destination ends at b[7].
  hw::MoveBytes(b.data(), b.data() + 1, 8);
  EXPECT_EQ(b, (std::array<uint8_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 8, 0xEE}));
}

// Every overlap and count shape gives what a correct overlapping copy gives,
// and nothing outside the destination changes.
TEST(MoveBytes, MatchesAnOverlapSafeCopyForEveryShape) {
  struct Case {
    size_t dest, src, count;
  };
  const Case cases[] = {
      {8, 0, 8},   {9, 8, 8},   {8, 9, 8},   {8, 10, 7}, {8, 11, 9}, {11, 8, 9}, {12, 8, 13},
      {8, 12, 13}, {0, 16, 16}, {16, 0, 16}, {8, 8, 8},  {8, 0, 0},  {3, 4, 1},  {4, 3, 1},
      {0, 20, 5},  {20, 0, 5},  {9, 8, 23},  {8, 9, 23}, {10, 8, 3}, {8, 10, 3}, {8, 15, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dest " << c.dest << " src " << c.src << " count " << c.count);
    std::array<uint8_t, 32> got = Pattern(), want = Pattern();
    std::memmove(want.data() + c.dest, want.data() + c.src, c.count);
    hw::MoveBytes(got.data() + c.dest, got.data() + c.src, c.count);
    EXPECT_EQ(got, want);
  }
}

TEST(FillBytes, StoresTheValueIntoExactlyCountBytes) {
  std::array<uint8_t, 8> b = {1, 2, 3, 4, 5, 6, 7, 8};
  // The value comes before the count, and the destination pointer is returned. Five bytes from
  // index 2 end at index 6, so the 8 at index 7 stays.
  EXPECT_EQ(hw::FillBytes(b.data() + 2, 0xA5, 5), b.data() + 2);
  EXPECT_EQ(b, (std::array<uint8_t, 8>{1, 2, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 8}));
  hw::FillBytes(b.data(), 0, 0);
  EXPECT_EQ(b[0], 1);
}

// Counts below, at and past the 8-byte stores, at any start: exactly count
// bytes change.
TEST(FillBytes, FillsEveryShapeExactly) {
  const struct {
    size_t at, count;
  } cases[] = {{0, 8}, {1, 8}, {3, 9}, {0, 16}, {5, 17}, {7, 1}, {0, 31}, {1, 31}, {0, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " count " << c.count);
    std::array<uint8_t, 32> got = Pattern(), want = Pattern();
    std::memset(want.data() + c.at, 0x5A, c.count);
    hw::FillBytes(got.data() + c.at, 0x5A, c.count);
    EXPECT_EQ(got, want);
  }
}

// Physical memory copied into the driver's own memory: count bytes, each
// read once by a 1-byte access in ascending order; nothing past the end
// changes.
class CopyFromPhysTest : public MachineTest {};

TEST_F(CopyFromPhysTest, ReadsEachByteOnceInOrderAndCopiesExactlyCount) {
  Attach();
  constexpr uint64_t src = sim::kScratchRamBase;
  for (unsigned i = 0; i < 40; ++i) m.ExternalMemWrite(src + i, 0xC0 + i, 1);
  for (size_t count : {0, 1, 7, 8, 9, 15, 16, 17, 32, 33}) {
    SCOPED_TRACE(testing::Message() << "count " << count);
    std::array<uint8_t, 48> got{}, want{};
    got.fill(0xEE);
    want.fill(0xEE);
    for (size_t i = 0; i < count; ++i) want[8 + i] = static_cast<uint8_t>(0xC0 + i);
    std::vector<uint64_t> reads;
    m.SetTraceSink([&](const sim::TraceEvent& e) {
      if (e.kind == sim::AccessKind::MemRead) reads.push_back(e.size == 1 ? e.address - src : ~uint64_t{0});
    });
    hw::CopyFromPhys(got.data() + 8, src, count);
    m.SetTraceSink(nullptr);
    EXPECT_EQ(got, want);
    std::vector<uint64_t> ascending(count);
    for (size_t i = 0; i < count; ++i) ascending[i] = i;
    EXPECT_EQ(reads, ascending);
  }
}

TEST(Bcd, ConvertsBothWays) {
  const struct {
    uint8_t bcd, binary;
  } both_ways[] = {{0x00, 0}, {0x09, 9}, {0x10, 10}, {0x59, 59}, {0x63, 63}, {0x99, 99}};
  for (const auto& c : both_ways) {
    EXPECT_EQ(hw::BcdToBinary(c.bcd), c.binary) << std::hex << int(c.bcd);
    EXPECT_EQ(hw::BinaryToBcd(c.binary), c.bcd) << int(c.binary);
  }
  // Digits above 9 are not checked: the arithmetic is taken as it falls.
  EXPECT_EQ(hw::BcdToBinary(0xFF), 165);
  // The high nibble counts ten times and the low one is added: 1 * 10 + 10 = 20 here, 15 * 10 + 15
  // = 165 above.
  EXPECT_EQ(hw::BcdToBinary(0x1A), 20);
}

TEST(PlatformTag, Is1666) { EXPECT_EQ(hw::PlatformTag(), 0x682u); }

}  // namespace
