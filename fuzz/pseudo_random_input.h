// The pseudo-random inputs of fuzz runs without libFuzzer: xorshift64*,
// small and fixed, so that a run from a seed is the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

inline uint64_t NextRandom(uint64_t* s) {
  *s ^= *s >> 12;
  *s ^= *s << 25;
  *s ^= *s >> 27;
  return *s * 0x2545F4914F6CDD1DULL;
}

// An input of 0 to max_len bytes; state must not be 0.
inline std::vector<uint8_t> PseudoRandomInput(uint64_t* state, size_t max_len) {
  std::vector<uint8_t> bytes(NextRandom(state) % (max_len + 1));
  for (auto& b : bytes) b = static_cast<uint8_t>(NextRandom(state) >> 56);
  return bytes;
}

}  // namespace fuzz
