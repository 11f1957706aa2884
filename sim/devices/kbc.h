// Keyboard controller: data port 0x60, command/status port 0x64. Bytes the
// controller delivers wait in an output queue; status bit 0 is set while it
// is not empty, bit 1 while the controller has not taken the last byte.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/devices/kbc_regs.h"
#include "sim/port_bus.h"

namespace sim {

struct KbcFaults {
  bool stuck_ibf = false;  // input buffer never empties
  bool obf_never = false;  // output never reported
};

struct KbcLogEntry {
  uint16_t port;
  uint8_t byte;
};

struct KbcState {
  KbcFaults faults;
  uint8_t status_extra = 0x14;  // status bits other than OBF/IBF (system flag, command/data)
  std::deque<uint8_t> output;
  uint8_t last_output = 0;
  uint8_t pending_command = 0;   // controller command awaiting its data byte
  std::vector<KbcLogEntry> log;  // every byte written to 0x60/0x64
  // Called for each byte the controller forwards to the auxiliary device
  // (after command 0xD4); whatever it pushes into output is the answer.
  void (*aux_write)(void* aux, KbcState* kbc, uint8_t byte) = nullptr;
  void* aux = nullptr;
};

extern const PortOps kKbcPortOps;
void KbcMap(KbcState* s, PortBus* bus);

}  // namespace sim
