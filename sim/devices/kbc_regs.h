// The keyboard controller as the machine models it: its two ports, the
// status bits and the controller command that forwards a byte to the
// auxiliary device. The model and the tests name these; the driver keeps
// its own reading.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint16_t kKbcDataPort = 0x60;
constexpr uint16_t kKbcCommandPort = 0x64;  // status on read
constexpr uint8_t kKbcStatusObf = 0x01;
constexpr uint8_t kKbcStatusIbf = 0x02;
constexpr uint8_t kKbcCmdWriteAux = 0xD4;  // the next data byte goes to the auxiliary device

}  // namespace sim
