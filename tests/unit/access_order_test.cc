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

INSTANTIATE_TEST_SUITE_P(Engines, AccessOrder, ::testing::Values("native", "image"), EngineName);

}  // namespace
