// Command 0x8D: a fixed identification record, or, asked with 9 and 0x20
// in M[34..35], a small block of live platform values.
#pragma once

#include <stdint.h>

namespace diag {

// Reached in the request phase; the phase plays no part. The live block
// returns 0 and leaves M[32] as it is; the record completes (M[32] := 0)
// and returns 1.
// Caution: outside input (M[34..35]).
uint8_t IdentificationRecord(uint8_t phase);

}  // namespace diag
