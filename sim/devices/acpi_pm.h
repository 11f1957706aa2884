// ACPI power-management I/O block of the chipset, at the LPC bridge's ACPI
// base: PM1 status (+0), PM1 enable (+2), PM1 control (+4), the PM timer
// (+8, 24 bits at 3.579545 MHz, derived from the virtual clock) and the
// processor-control register (+0x10), whose writes are logged.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"
#include "sim/port_bus.h"

namespace sim {

constexpr uint16_t kAcpiPmBlockSize = 0x80;
constexpr uint16_t kAcpiPmTimerOffset = 8;
// The block's base at power-on. Firmware reads the PM timer at this base
// + 8, port 0x1808, wherever software moves the block afterwards.
constexpr uint16_t kPowerOnAcpiBase = 0x1800;
constexpr uint16_t kFirmwarePmTimerPort = kPowerOnAcpiBase + kAcpiPmTimerOffset;
constexpr uint32_t kPmTimerMax = 0xFFFFFF;  // a 24-bit counter

struct AcpiPmState {
  VirtualClock* clock = nullptr;
  uint16_t base = 0;  // where the block is mapped now
  uint16_t pm1_status = 0;
  uint16_t pm1_enable = 0;
  uint32_t pm1_control = 0;
  uint32_t processor_control = 0;
  std::vector<uint32_t> processor_control_log;
  bool timer_stuck = false;  // the timer reads the same value forever
  uint32_t timer_stuck_value = 0;
};

extern const PortOps kAcpiPmPortOps;
// Maps (or moves) the block to base & 0xFFF0 on the bus; ports that a fixed
// device holds stay that device's.
void AcpiPmMap(AcpiPmState* s, PortBus* bus, uint16_t base);

}  // namespace sim
