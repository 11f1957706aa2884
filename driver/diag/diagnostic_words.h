// ASCII diagnostic words carried in the mailbox (commands 0x1D and 0xCF):
// ':' in M[34], a three-letter word in M[35..37], ':' in M[38] and the
// word's parameters from M[39] on. Replies are written from M[34] on.
#pragma once

#include <stdint.h>

namespace diag {

constexpr uint8_t kWordMark = ':';

// Request phase (phase not 0): runs the word, or answers a probe (M[38]
// not ':') with M[34] := 1, M[35] := ':'. Returns 1 when the word was
// recognised or the probe answered, 0 when M[34] is not ':' or the word is
// unknown (M[32] and M[65] are then as the caller wrote them).
// Completion phase (phase 0): the fixed completion reply; returns 0.
// Caution: outside input (M[28], M[34..42]).
uint8_t DiagnosticWords(uint8_t phase);

}  // namespace diag
