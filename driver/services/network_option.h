// The network controller option: two bits of a memory-mapped register of
// the network controller behind the PCI Express root port 0:28.0, set for
// on and cleared for off, when the CMOS option allows the driver to touch
// the controller and the controller is the expected one.
#pragma once

#include <stdint.h>

namespace services {

// on = 1 sets the option bits, any other value clears them. No result: a
// controller that is absent, of another vendor, without a usable register
// block, or whose register would lie in SMRAM or past 4 GB is left alone.
// Caution: outside input (the root port's bus register and the
// controller's BAR can be rewritten from outside SMM).
void NetworkOption(uint8_t on);

}  // namespace services
