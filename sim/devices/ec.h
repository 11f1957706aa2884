// The embedded controller: command/status and data ports on both pairs
// (0x66/0x62 and 0x6C/0x68) with the IBF/OBF handshake, a register file
// reached by commands 0x90/0x91, the feature byte of commands 0x98/0x97, a
// RAM window at 0xFF700100, and the ACPI SMBus host interface at registers
// 0x60..0x84 with a smart battery behind it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/address_space.h"
#include "sim/clock.h"
#include "sim/devices/ec_regs.h"
#include "sim/devices/smart_battery.h"
#include "sim/port_bus.h"

namespace sim {

// What the EC does with a command: how many data bytes it takes, and
// whether it answers with a byte.
struct EcCommandSpec {
  uint8_t data_bytes = 0;
  bool answers = false;
  uint8_t answer = 0;
};

struct EcFaults {
  uint64_t ibf_delay_ns = 0;  // time the EC takes to accept a byte
  uint64_t obf_delay_ns = 0;  // time from accepting a command to its answer
  bool stuck_ibf = false;     // IBF never clears
  bool obf_never = false;     // answers never arrive
  int smbus_polls = 0;        // polls of register 0x60 that still read busy; < 0: never completes
  uint8_t smbus_status = kSmbStatusDone;
};

struct EcLogEntry {
  uint16_t port;
  bool command;  // written to the command port
  uint8_t byte;
};

struct EcState {
  VirtualClock* clock = nullptr;
  EcFaults faults;
  std::array<EcCommandSpec, 256> commands{};
  std::array<uint8_t, kEcRamWindowSize> ram{};
  std::array<uint8_t, kEcRegisterCount> regs{};
  uint8_t features = 0;
  SmartBattery battery;

  // Handshake.
  uint64_t ibf_until = 0;  // IBF reads set before this time
  bool output_pending = false;
  uint8_t output = 0;
  uint64_t output_at = 0;
  // Command in progress.
  bool in_command = false;
  uint8_t command = 0;
  uint8_t args[2] = {};
  uint8_t nargs = 0;
  int smbus_polls_left = 0;
  uint8_t smbus_status_pending = 0;  // the status the transaction in progress ends with

  std::vector<EcLogEntry> log;  // bytes the driver wrote, in order
};

// The command set the driver uses, with default answers.
void EcInstallDefaultCommands(EcState* s);
// Leaves a byte in the output buffer, as an earlier exchange could have.
void EcPutStaleByte(EcState* s, uint8_t byte);

// The modeled time before which status reads keep reading what they read
// at now (they change nothing): the IBF or OBF deadline ahead, or never.
uint64_t EcStatusSteadyUntil(const EcState* s, uint64_t now);

extern const PortOps kEcPortOps;
extern const MemOps kEcRamOps;
void EcMap(EcState* s, PortBus* bus, AddressSpace* mem);

}  // namespace sim
