// The service command family of function code 1: one command from M[33],
// looked up in a fixed table whose rows carry the command's handler and
// the result byte the mailbox call answers.
#pragma once

#include <stdint.h>

namespace services {

// Runs the command's handler, if it has one, and returns the row's result
// byte; a command outside the table does nothing and returns 0. The result
// never depends on what the command finds.
// Caution: outside input (command is M[33]; the handlers read the mailbox).
uint8_t ServiceCommand(uint8_t command);

}  // namespace services
