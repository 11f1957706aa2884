#include "diag/diagnostic_words.h"

#include "diag/diagnostic_word.h"
#include "state/driver_state.h"
#include "mailbox/command_handler.h"
#include "mailbox/mailbox_area.h"

namespace diag {

namespace {

using mailbox::kData;
using mailbox::Read8;
using mailbox::Write8;

// While a word runs, M[65] holds ':' as the end marker of the reply area.
constexpr uint32_t kEndMarker = kData + mailbox::kDataSize - 1;
constexpr uint32_t kWordStart = kData + 1;   // M[35..37]
constexpr uint32_t kSecondMark = kData + 4;  // M[38]
constexpr uint32_t kParams = kData + 5;      // M[39..42]

struct WordRow {
  char word[3];
  WordAction action;
};

// Compared in this order; the first match runs.
constexpr WordRow kWords[] = {
    {{'E', 'C', 'S'}, EcRegisterWord}, {{'E', 'C', 'M'}, EcRamWord},        {{'N', 'V', 'S'}, FlashBlockWord},
    {{'C', 'M', '0'}, CmosBank0Word},  {{'C', 'M', '1'}, CmosBank1Word},    {{'P', 'W', 'B'}, EcOptionBitWord},
    {{'B', 'M', 'D'}, BootModeWord},   {{'U', 'S', 'M'}, SmbiosWindowWord}, {{'D', 'M', 'I'}, PlatformPairWord},
};

// The probe's answer in M[34], before ':' in M[35].
constexpr uint8_t kProbeAnswer = 1;

// The completion reply: fixed bytes in M[34], M[41] and M[43]; M[42]
// reports M[28] when it is 0 or 1, else 2.
constexpr uint8_t kCompletionAt34 = 0x52;
constexpr uint8_t kCompletionAt41 = 0x80;
constexpr uint8_t kCompletionAt43 = 8;
constexpr uint8_t kCallerKindOther = 2;

const WordRow* FindWord(const WordRequest& r) {
  for (const WordRow& row : kWords)
    if (row.word[0] == r.word[0] && row.word[1] == r.word[1] && row.word[2] == r.word[2]) return &row;
  return nullptr;
}

// Runs the word with M[32] := 0 and the end marker in M[65]; an unknown
// word, or one that refuses its request, has both restored.
// Caution: outside input (the request).
bool RunDiagnosticWord(const WordRequest& request) {
  uint8_t savedCommand = gDriver.mailbox.capturedCommand;  // M[32] as the dispatcher read it
  uint8_t savedEnd = Read8(kEndMarker);
  Write8(mailbox::kCommand, 0);
  Write8(kEndMarker, kWordMark);
  const WordRow* row = FindWord(request);
  if (row != nullptr && row->action(request)) return true;
  Write8(kEndMarker, savedEnd);
  Write8(mailbox::kCommand, savedCommand);
  return false;
}

void CompletionReply() {
  uint8_t caller = Read8(mailbox::kCallerHeader);
  Write8(kData + 0, kCompletionAt34);
  Write8(kData + 7, kCompletionAt41);
  Write8(kData + 8, caller <= 1 ? caller : kCallerKindOther);
  Write8(kData + 9, kCompletionAt43);
}

}  // namespace

// Replies stay inside the 32 data bytes.
void WordReply(uint32_t k, uint8_t v) {
  if (k < mailbox::kDataSize) Write8(kData + k, v);
}

[[gnu::noinline]] void WordReply32(uint32_t k, uint32_t v) {
  for (uint32_t i = 0; i < 4; ++i) WordReply(k + i, static_cast<uint8_t>(v >> (8 * i)));
}

bool ParamsSpell(const WordRequest& request, const char* text, unsigned n) {
  for (unsigned i = 0; i < n && i < sizeof request.param; ++i)
    if (request.param[i] != static_cast<uint8_t>(text[i])) return false;
  return n <= sizeof request.param;
}

uint8_t DiagnosticWords(uint8_t phase) {
  if (phase == mailbox::kCompletionPhase) {
    CompletionReply();
    return 0;
  }
  if (Read8(kData) != kWordMark) return 0;
  // The request is read once; the word works on this copy only, whatever
  // is written into the mailbox meanwhile (its reply among it).
  if (Read8(kSecondMark) != kWordMark) {
    Write8(kData + 0, kProbeAnswer);
    Write8(kData + 1, kWordMark);
    Write8(mailbox::kCommand, 0);
    return 1;
  }
  WordRequest request;
  for (uint32_t i = 0; i < sizeof request.word; ++i) request.word[i] = Read8(kWordStart + i);
  for (uint32_t i = 0; i < sizeof request.param; ++i) request.param[i] = Read8(kParams + i);
  return RunDiagnosticWord(request) ? 1 : 0;
}

}  // namespace diag
