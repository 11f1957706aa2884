// All driver state that lives in SMRAM for the life of the boot, one struct
// per subsystem. Zero at load; the host build resets it between boots.
#pragma once

#include "core/core_state.h"
#include "core/throttle_state.h"

struct DriverState {
  CoreState core;
  ThrottleState throttle;
};

extern DriverState gDriver;

// Zeroes every subsystem's state, as a fresh load of the image finds it.
void DriverStateReset();
