#include "emu/image_coverage.h"

#ifdef PLATSMM_IMAGE_EDGE_COUNTERS

#include <cstddef>

// libFuzzer reads the bytes of this section as counters after each input
// and clears them before the next one.
extern "C" {
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t platsmm_image_edges[1 << 16];
}

namespace emu {

namespace {

constexpr uint32_t kEdgeMask = sizeof(platsmm_image_edges) - 1;
uint32_t previous = 0;  // the last block's hash, halved (so that A->B and B->A differ)

uint32_t BlockHash(uint64_t rva) { return static_cast<uint32_t>((rva * 0x9E3779B97F4A7C15ULL) >> 40) & kEdgeMask; }

}  // namespace

void CoverageStartCall() { previous = 0; }

void CoverageBlock(uint64_t rva) {
  uint32_t here = BlockHash(rva);
  uint8_t& counter = platsmm_image_edges[(here ^ previous) & kEdgeMask];
  if (counter != 0xFF) ++counter;
  previous = here >> 1;
}

}  // namespace emu

#else

namespace emu {

void CoverageStartCall() {}
void CoverageBlock(uint64_t) {}

}  // namespace emu

#endif
