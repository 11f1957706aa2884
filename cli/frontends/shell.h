// `platsmm shell`: the scenario language interactively, with line editing
// and history (libedit). Errors are answered and the shell goes on; on a
// terminal each answer follows an arrow and names its UEFI status and notes.
#pragma once

#include "cli/scenario/session.h"

namespace cli {

// Reads commands until end of input or `quit`. Returns 0, or 1 when input
// that is not a terminal had a command answer ERR (so that a pipe into the
// shell fails like a script would).
int RunShell(Session& session);

}  // namespace cli
