// Scripts of the scenario language: splitting lines into tokens and
// running a script line by line until its end or its first ERR; `include`
// runs another script in the same session.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "cli/scenario/session.h"

namespace cli {

// Whitespace-separated tokens; a token starting with '#' starts a comment.
std::vector<std::string> Tokenize(const std::string& line);

// One line at where: a heading ("## ...") is printed when echoing, a
// command run and its answer printed. False for a line that holds no
// command (*answer is then untouched).
bool RunLine(const std::string& line, const Location& where, Session& session, Answer* answer);

// Runs every line of in; answers each command. Stops at the first ERR
// (an error or a failed expectation) and returns false then.
bool RunScript(std::istream& in, const std::string& name, Session& session);

// The script at path (relative to the script running the include, if any)
// run line by line in session; its first ERR is the answer, printed
// already where it happened.
Answer IncludeScript(Session& session, const std::string& path);

}  // namespace cli
