// The two APM ports: a write to the control port raises a software SMI
// with the value written; the status port carries a byte to and from the
// code the SMI runs (the software-SMI sub-function, the preset request and
// its answer).
#pragma once

#include <stdint.h>

namespace hw {

constexpr uint16_t kApmControlPort = 0xB2;
constexpr uint16_t kApmStatusPort = 0xB3;

}  // namespace hw
