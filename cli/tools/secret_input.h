// Secrets a tool hands the driver (the password, the erase code): read
// from a file named on the command line or typed on the terminal without
// echo, never taken from the command line itself or the environment.
#pragma once

#include <string>

namespace cli::tools {

// The first line of file (its line end not included) when file is given;
// else a line typed at the terminal after prompt, not echoed. Throws a
// ToolError of bad input when the file cannot be read or there is no
// terminal; option names the file option for the message.
std::string ReadSecret(const std::string& file, const std::string& option, const std::string& prompt);

}  // namespace cli::tools
