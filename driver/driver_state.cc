/*
 * Holds the driver-wide state object and zeroes it byte by byte through a volatile pointer.
 */
#include "driver_state.h"

DriverState gDriver;

void DriverStateReset() {
  auto* p = reinterpret_cast<volatile uint8_t*>(&gDriver);
  for (size_t i = 0; i < sizeof(gDriver); ++i) p[i] = 0;
}
