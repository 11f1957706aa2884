// The ACPI table switch's state for the life of the boot.
#pragma once

#include <stdint.h>

struct AcpiSwitchState {
  uint8_t switched;  // 1 once the first switch of the boot has started
};
