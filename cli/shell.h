// `platsmm shell`: the scenario language interactively, with line editing
// and history (libedit). Errors are answered and the shell goes on.
#pragma once

#include "cli/session.h"

namespace cli {

// Reads commands until end of input or `quit`; returns 0.
int RunShell(Session& session);

}  // namespace cli
