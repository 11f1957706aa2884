// Scripts of the scenario language: splitting lines into tokens and
// running a script line by line until its end or its first ERR.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "cli/session.h"

namespace cli {

// Whitespace-separated tokens; a token starting with '#' starts a comment.
std::vector<std::string> Tokenize(const std::string& line);

// Runs every line of in; answers each command. Stops at the first ERR
// (an error or a failed expectation) and returns false then.
bool RunScript(std::istream& in, const std::string& name, Session& session);

}  // namespace cli
