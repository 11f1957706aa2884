// The echo: each command printed before its answer, for people reading a
// run (`platsmm run --echo`, the demo, the shell on a terminal), with the
// name of a UEFI status and what an answer's note says. The answers
// themselves keep their form.
#pragma once

#include <string>

#include "cli/scenario/answer.h"
#include "cli/scenario/session.h"

namespace cli {

// "demo.smm:9     call 3        ", the columns before the arrow.
std::string EchoHead(const Location& where, const std::string& command);
// "demo.smm:9     call 3         -> OK 0x2a"; with where empty only the
// arrow and the answer (the shell on a terminal, whose command is on
// screen; a traced command, whose head came before its trace).
std::string EchoLine(const Location& where, const std::string& command, const Answer& a);
// A heading line of a script: "## Start-up" prints as "Start-up" after a
// blank line. False when the line is not one.
bool HeadingOf(const std::string& line, std::string* heading);

}  // namespace cli
