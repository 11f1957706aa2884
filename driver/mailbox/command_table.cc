#include "mailbox/command_table.h"

#include <stddef.h>

namespace mailbox {

namespace {

// Handlers not filled in yet are empty slots: such a row answers like a row
// without that handler. Their names are given beside each row.
constexpr CommandRow kCommandTable[] = {
    {0x9897, nullptr, nullptr},    // FeatureRegisters
    {0x15, nullptr, nullptr},      // OptionBit15
    {0x12A2, nullptr, nullptr},    // BrightnessLevel, BrightnessLevel
    {0xEB, nullptr, nullptr},      // OptionBitEB
    {0xEC, nullptr, nullptr},      // OptionBitEC
    {0xCF1D, nullptr, nullptr},    // DiagnosticWords, DiagnosticWords
    {0x8D, nullptr, nullptr},      // IdentificationRecord
    {0xB1B013, nullptr, nullptr},  // ModeAndThrottle
    {0xE5, nullptr, nullptr},      // DateTimeSetting
    {0x16A5, nullptr, nullptr},    // secondary: SwitchState
    {0xFFFFFF, nullptr, nullptr},  // end of table
};

constexpr size_t kRows = sizeof(kCommandTable) / sizeof(kCommandTable[0]);
static_assert(CodeOf(kCommandTable[kRows - 1], 0) == kTableEnd, "the table ends with its end row");

}  // namespace

const CommandRow* FindCommandRow(uint8_t command) {
  // The first row is examined without testing for the end mark; before
  // every further row a first code of 0xFF ends the search.
  for (size_t i = 0; i < kRows; ++i) {
    const CommandRow& row = kCommandTable[i];
    if (i > 0 && CodeOf(row, 0) == kTableEnd) return nullptr;
    for (unsigned k = 0; k < kRowCodes; ++k) {
      uint8_t code = CodeOf(row, k);
      if (code == kRowListEnd) break;
      if (code == command) return &row;
    }
  }
  return nullptr;
}

}  // namespace mailbox
