// The image's own code as coverage for libFuzzer (fuzz builds only, where
// PLATSMM_IMAGE_EDGE_COUNTERS is defined): every translated block the
// image engine runs in a copy of the image is an edge from the block before
// it in the same call, counted in libFuzzer's extra counters, so an input
// that reaches new code in the real image is kept like one that reaches new
// code in the host build. Without the definition nothing is counted.
#pragma once

#include <cstdint>

namespace emu {

// A call of the image starts: its first block is an edge from nowhere.
void CoverageStartCall();
// The image's code ran the block at rva (relative to the copy it is in).
void CoverageBlock(uint64_t rva);

}  // namespace emu
