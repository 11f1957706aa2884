// Table commands 0x97 (get) and 0x98 (set): one feature kept in CMOS bank
// 1 (an enable bit, a variant bit, a one-of-five selection, a mode and an
// amount), exchanged through two packed 32-bit forms in M[781..788] or, for
// callers with an old OS level, as a single state value in M[34].
#pragma once

#include <stdint.h>

namespace hci {  // hci: the hardware-control interface

// Sub-operations in M[34].
constexpr uint8_t kFeatureGetSelection = 0xE0;  // M[781..784] := the packed selection form
constexpr uint8_t kFeatureSetSelection = 0xE1;
constexpr uint8_t kFeatureGetLevel = 0xE2;  // M[785..788] := amount << 16 | mode
constexpr uint8_t kFeatureSetLevel = 0xE3;
constexpr uint8_t kFeatureSetNothing = 0xFF;

// The command table's handler: the command the dispatcher captured from
// M[32] runs as below with the sub-operation in M[34]. The phase plays no
// part.
// Caution: outside input (M[34], M[781..788], the OS level year).
uint8_t FeatureRegisters(uint8_t phase);

// Command 0x98 runs the set of sub, any other command the get. Always
// leaves M[32] = 0 and answers 1.
// Caution: outside input (sub, M[781..788], the OS level year).
uint8_t FeatureRequest(uint8_t command, uint8_t sub);

}  // namespace hci
