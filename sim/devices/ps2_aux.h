// PS/2 auxiliary (pointing) device behind the keyboard controller. It takes
// the bytes the controller forwards after command 0xD4 and answers into the
// controller's output queue: 0xFA acknowledges a command, 0xFE asks for it
// again. A status request (0xE9) is acknowledged and followed by three
// status bytes; after three set-scaling-1:1 commands (0xE6) in a row it
// answers with its identification bytes instead, as touchpads do.
//
// Faults:
//   present = false         no answer at all (the controller's waits time out)
//   ack_from_attempt = N    the first N - 1 commands it receives are refused
//                           with refuse_byte; as an identification attempt
//                           ends at its first refused command, attempt N is
//                           the first one acknowledged. 0: never acknowledges.
//   resend_on_command = K   the K-th command since power-on (refused ones
//                           counted) is answered 0xFE; 0: none.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/devices/kbc.h"

namespace sim {

constexpr uint8_t kPs2Ack = 0xFA;
constexpr uint8_t kPs2Resend = 0xFE;

struct Ps2AuxState {
  bool present = true;
  uint32_t ack_from_attempt = 1;
  uint8_t refuse_byte = kPs2Resend;
  uint32_t resend_on_command = 0;
  std::array<uint8_t, 3> status = {0x00, 0x02, 0x64};        // stream mode, 4 counts/mm, 100 samples/s
  std::array<uint8_t, 3> knock_status = {0x3C, 0x03, 0x64};  // answer to E6 E6 E6 E9

  // Running state.
  uint32_t commands = 0;          // commands received since power-on
  uint8_t scaling_run = 0;        // consecutive 0xE6 commands just acknowledged
  uint8_t awaiting_argument = 0;  // command whose argument byte comes next (0: none)
  std::vector<uint8_t> received;  // every byte the controller forwarded
};

// Connects the device to the controller's 0xD4 forwarding.
void Ps2AuxAttach(Ps2AuxState* aux, KbcState* kbc);

}  // namespace sim
