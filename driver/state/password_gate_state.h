// The password gate's state kept for the life of the boot. While failures
// is above 0, unlocked is 0: every step that counts a failure also locks,
// and only a grant unlocks, resetting the count.
#pragma once

#include <stdint.h>

struct PasswordGateState {
  uint8_t unlocked;  // 1 after a grant, until the keyword, a lock request or a failure
  uint8_t failures;  // failed attempts since the last grant; never above 5
};
