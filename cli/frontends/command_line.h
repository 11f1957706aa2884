// The command line's conventions, kept in one place: errors named as
// "platsmm: ..." with the nearest subcommand or option, help without the
// parser's internal type names, the man page drawn from the same help
// text, and the completions of the shell and of the bash completion file.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace cli {

// Names every option's value for people (FILE, DIR, N, NAME, ...) and
// lines the help's columns up, in app and every subcommand.
void TidyHelp(CLI::App& app);

// What a parse error means, for a message after "platsmm: ": an unknown
// subcommand or option named with its nearest ones, a missing subcommand
// with those it takes; e.what() otherwise.
std::string ExplainParseError(const CLI::App& app, int argc, const char* const* argv, const CLI::ParseError& e);

// The man page (roff, man(7)) of app, from its help text.
std::string ManPage(const CLI::App& app, const std::string& version);

// Completions of the word being typed (prefix) after the words before it:
// of the scenario language (verbs, their second words, knob names after
// set and get), and of the command line (subcommands, options, engines,
// the verbs and knobs help and run take).
std::vector<std::string> LanguageCompletions(const std::vector<std::string>& before, const std::string& prefix);
std::vector<std::string> CommandCompletions(const CLI::App& app, const std::vector<std::string>& before,
                                            const std::string& prefix);

}  // namespace cli
