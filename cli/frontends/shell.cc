#include "cli/frontends/shell.h"

#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/frontends/command_line.h"
#include "cli/scenario/script.h"

namespace cli {

namespace {

std::string HistoryPath() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/.platsmm_history" : std::string();
}

// One line: edited on a terminal, plain from a pipe. False at end of input.
bool ReadLine(bool interactive, std::string* line) {
  if (!interactive) return static_cast<bool>(std::getline(std::cin, *line));
  char* text = readline("platsmm> ");
  if (text == nullptr) return false;
  *line = text;
  if (!Tokenize(*line).empty()) add_history(text);
  std::free(text);
  return true;
}

// Tab completes verbs, their second words and, after set and get, knob names.
std::vector<std::string> g_matches;

char* NextMatch(const char* text, int state) {
  if (state == 0) {
    size_t start = static_cast<size_t>(rl_point) >= std::strlen(text) ? rl_point - std::strlen(text) : 0;
    g_matches = LanguageCompletions(Tokenize(std::string(rl_line_buffer, start)), text);
  }
  auto i = static_cast<size_t>(state);
  return i < g_matches.size() ? strdup(g_matches[i].c_str()) : nullptr;
}

char** CompleteWord(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // no file names
  return rl_completion_matches(text, NextMatch);
}

}  // namespace

int RunShell(Session& session) {
  bool interactive = ::isatty(STDIN_FILENO) != 0;
  std::string history = HistoryPath();
  if (interactive) {
    rl_attempted_completion_function = CompleteWord;
    using_history();
    stifle_history(1000);
    if (!history.empty()) read_history(history.c_str());
    session.PrintText("platsmm shell: 'help' lists the verbs, 'quit' ends.\n");
  }
  if (interactive && session.options().echo == Echo::Off) session.SetEcho(Echo::Arrow);
  Location where{"shell", 0};
  std::string line;
  bool failed = false;
  while (ReadLine(interactive, &line)) {
    ++where.line;
    std::vector<std::string> tokens = Tokenize(line);
    if (tokens.size() == 1 && (tokens[0] == "quit" || tokens[0] == "exit")) break;
    Answer a;
    if (RunLine(line, where, session, &a) && !a.ok()) failed = true;
  }
  session.FlushOutput();
  if (interactive && !history.empty()) write_history(history.c_str());
  return failed && !interactive ? 1 : 0;
}

}  // namespace cli
