// A small EFI image for the loader and image-engine tests. Its entry calls
// through a table of absolute function addresses, so it runs correctly only
// when its base relocations were applied; its second argument is taken as
// the address of a 64-bit word to report the result in.
#include <stdint.h>

using Step = uint64_t (*)(uint64_t);

static uint64_t AddOne(uint64_t v) { return v + 1; }
static uint64_t Twice(uint64_t v) { return v * 2; }

extern "C" {
Step const kSteps[] = {AddOne, Twice, AddOne};
Step const* volatile gSteps = kSteps;

__attribute__((ms_abi)) uint64_t ProbeEntry(void*, void*) {
  uint64_t v = 20;
  for (int i = 0; i < 3; ++i) v = gSteps[i](v);
  return v;  // 43
}
}
