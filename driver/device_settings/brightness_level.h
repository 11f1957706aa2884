// Table commands 0xA2 and 0x12: the display brightness by level. For an
// old OS the request phase hands the level to the integrated graphics
// driver through its operation region; the completion phase relays the
// level's percentage to a discrete adapter.
#pragma once

#include <stdint.h>

namespace mailbox {

// Request phase (phase 1): with an OS level year below 2006 and the
// integrated graphics device present, copies the first byte of the
// level's entry of the operation region's level table (level M[34]) to
// its brightness field, writes request code 2 and raises the device's
// event register. The region's address comes from a configuration
// register the OS can rewrite: when the bytes the request touches are not
// all outside SMRAM, it does nothing.
// Completion phase (phase 0): for a captured level of 0..7, relays
// M[803 + level]. Always answers 0 and leaves M[32].
// Caution: outside input (M[34], the region address, M[803..810]).
uint8_t BrightnessLevel(uint8_t phase);

}  // namespace mailbox
