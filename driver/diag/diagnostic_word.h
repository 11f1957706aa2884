// The words behind DiagnosticWords: each takes the request as it was read
// once at the start and answers in the mailbox from M[34] on.
#pragma once

#include <stdint.h>

namespace diag {

// M[34..42] as read once when the word started: the marks, the word and
// the four parameter bytes M[39..42].
struct WordRequest {
  uint8_t word[3];   // M[35..37]
  uint8_t param[4];  // M[39..42]
};

// A word's action; false when the request is not one it answers (the word
// then counts as unrecognised and writes nothing).
// Caution: outside input (the request).
using WordAction = bool (*)(const WordRequest& request);

// The words, in the order they are compared.
// Caution: outside input (the request, and the SetupData and memory the
// words read), for every one of them.
bool EcRegisterWord(const WordRequest& request);    // "ECS"
bool EcRamWord(const WordRequest& request);         // "ECM"
bool FlashBlockWord(const WordRequest& request);    // "NVS"
bool CmosBank0Word(const WordRequest& request);     // "CM0"
bool CmosBank1Word(const WordRequest& request);     // "CM1"
bool EcOptionBitWord(const WordRequest& request);   // "PWB"
bool BootModeWord(const WordRequest& request);      // "BMD"
bool SmbiosWindowWord(const WordRequest& request);  // "USM"
bool PlatformPairWord(const WordRequest& request);  // "DMI"

// Writes v at M[34 + k]; nothing past M[65].
void WordReply(uint32_t k, uint8_t v);
// Writes v little-endian at M[34 + k .. 34 + k + 3].
void WordReply32(uint32_t k, uint32_t v);

// True when the first n parameter bytes spell text.
bool ParamsSpell(const WordRequest& request, const char* text, unsigned n);

}  // namespace diag
