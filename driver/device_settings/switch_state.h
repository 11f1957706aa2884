// Table commands 0xA5 and 0x16, completion phase: the two switches'
// states between the EC's switch-state byte ECRAM[0x41], their stored
// copies in CMOS and the switch lines at ports 0xAC0 and 0xAC8.
#pragma once

#include <stdint.h>

namespace mailbox {

// On the captured first data byte s: below 0xF0 synchronises the stored
// states from the EC and, with the lines gated on, drives the second
// switch's line; 0xF9..0xFC store the first switch (on only for 0xFA);
// 0xF1 drives both lines from the stored states and hands them back to the
// EC; 0xFD stores the EC's state and replaces s with the EC's report, so a
// later completion call without a new request synchronises. Always answers
// 0 and leaves M[32].
// Caution: outside input (the captured request, ECRAM[0x41]).
uint8_t SwitchState(uint8_t phase);

}  // namespace mailbox
