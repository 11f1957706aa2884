// The three processor-throttle requests, one per source. Levels 0..3 are
// meaningful; the requests hold whatever their source last set.
#pragma once

#include <stdint.h>

struct ThrottleState {
  int8_t requestC0;       // software SMI 0xC0
  int8_t requestC4;       // software SMI 0xC4
  int8_t requestMailbox;  // mailbox commands 0xB1 and 0x13
};
