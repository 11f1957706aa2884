/*
 * Splits script lines into tokens and runs them one by one on a session, printing each answer
 * before the next line is read.
 */
#include "cli/script.h"

#include <fmt/format.h>

namespace cli {

std::vector<std::string> Tokenize(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // '#' counts only where a token starts: "inb 0x62 # x" gives two tokens, while "a#b" stays
    // whole.
    if (i >= line.size() || line[i] == '#') break;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

bool RunScript(std::istream& in, const std::string& name, Session& session) {
  std::string line;
  Location where{name, 0};
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so messages give the real line number.
    ++where.line;
    std::vector<std::string> tokens = Tokenize(line);
    if (tokens.empty()) continue;
    Answer a = session.Execute(tokens);
    std::string command;
    for (const std::string& t : tokens) command += (command.empty() ? "" : " ") + t;
    session.PrintAnswer(where, command, a);
    if (!a.ok()) {
      fmt::print(stderr, "platsmm: {}: stopped: {}\n", where.Text(), a.reason);
      return false;
    }
  }
  // getline also stops on a read error, which must not pass for the end of the script.
  if (in.bad()) {
    fmt::print(stderr, "platsmm: {}: read error after line {}\n", name, where.line);
    return false;
  }
  return true;
}

}  // namespace cli
