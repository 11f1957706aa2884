// What every mailbox command handler is: a function of the phase it is
// handed, answering the result byte. The command table's rows name them.
#pragma once

#include <stdint.h>

namespace mailbox {

// Phase values handed to command handlers.
constexpr uint8_t kRequestPhase = 1;
constexpr uint8_t kCompletionPhase = 0;

using CommandHandler = uint8_t (*)(uint8_t phase);

}  // namespace mailbox
