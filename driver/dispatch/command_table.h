// The command table: rows of packed command codes with a request-phase
// (primary) and a completion-phase (secondary) handler, either of which may
// be absent.
#pragma once

#include <stdint.h>

#include "mailbox/command_handler.h"

namespace mailbox {

struct CommandRow {
  // Command codes packed from the low byte; a code of 0 ends the row's list
  // and only the first three bytes are examined. 0xFF first ends the table.
  uint64_t codes;
  CommandHandler primary;
  CommandHandler secondary;
};

constexpr uint8_t kRowCodes = 3;
constexpr uint8_t kRowListEnd = 0;
constexpr uint8_t kTableEnd = 0xFF;

// The codes field of a row: a first, second and third code from the low byte.
constexpr uint64_t PackCodes(uint8_t first, uint8_t second = kRowListEnd, uint8_t third = kRowListEnd) {
  return static_cast<uint64_t>(third) << 16 | static_cast<uint64_t>(second) << 8 | first;
}

constexpr uint8_t CodeOf(const CommandRow& row, unsigned k) { return static_cast<uint8_t>(row.codes >> (8 * k)); }

// The first row holding command, or null. A command of 0 never matches.
const CommandRow* FindCommandRow(uint8_t command);

}  // namespace mailbox
