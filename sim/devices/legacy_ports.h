// Small legacy port devices: the system control port 0x61 with its refresh
// toggle (bit 4, flips every 15 us of modeled time), the APM control and
// status ports 0xB2/0xB3 (writing 0xBE to 0xB2 raises the software SMI),
// and the POST-delay port 0xED. The APM ports keep the last byte written to
// each, so a caller reads back what the driver answered there; a write from
// inside SMM raises no SMI (the machine ignores a raise while in SMM).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/clock.h"
#include "sim/devices/legacy_regs.h"
#include "sim/port_bus.h"

namespace sim {

constexpr uint64_t kRefreshHalfPeriodNs = 15'000;

struct SystemControlState {
  VirtualClock* clock = nullptr;
  uint8_t latch = 0;          // bits other than the toggle, as last written
  bool toggle_stuck = false;  // the refresh toggle never changes
};

// A byte the driver wrote to one of the APM ports.
struct ApmLogEntry {
  uint16_t port;
  uint8_t value;
};

struct ApmState {
  uint8_t control = 0;                      // 0xB2
  uint8_t status = 0;                       // 0xB3
  std::function<void(uint8_t)> on_command;  // every write to 0xB2
  std::vector<ApmLogEntry> log;             // the driver's writes to either port, in order
};

struct DelayPortState {
  uint64_t writes = 0;
  uint8_t last = 0;
};

// Until when (exclusive) port 0x61 reads again what it read at time at:
// the refresh toggle's next flip, or never when it is stuck.
uint64_t SysCtlSteadyUntil(const SystemControlState* s, uint64_t at);
extern const PortOps kSysCtlPortOps;

void SystemControlMap(SystemControlState* s, PortBus* bus);
void ApmMap(ApmState* s, PortBus* bus);
void DelayPortMap(DelayPortState* s, PortBus* bus);

}  // namespace sim
