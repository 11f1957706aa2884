#include "state/driver_state.h"

DriverState gDriver;

void DriverStateReset() {
  auto* p = reinterpret_cast<volatile uint8_t*>(&gDriver);
  for (size_t i = 0; i < sizeof(gDriver); ++i) p[i] = 0;
}

#ifdef PLATSMM_STACK_USAGE
// The state's size as the image's compiler lays it out, in the assembly the
// footprint check reads (that compile only; the image has no such constant).
extern "C" const unsigned kDriverStateSize = sizeof(DriverState);
#endif
