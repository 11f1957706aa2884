#include "cli/scenario/script.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/scenario/echo.h"

namespace cli {

namespace {

// The scripts running now, the innermost last: an include's path is
// relative to the script that includes it, and includes nest this deep
// at most (a script that includes itself stops there).
std::vector<std::string> g_running;
constexpr size_t kMaxIncludeDepth = 16;

std::string Joined(const std::vector<std::string>& tokens) {
  std::string command;
  for (const std::string& t : tokens) {
    if (!command.empty()) command += ' ';
    command += t;
  }
  return command;
}

// Runs the lines of in; on the first ERR returns false with *failure its
// answer and *at where it happened (empty after a read error, reported
// here).
bool RunLines(std::istream& in, const std::string& name, Session& session, Answer* failure, std::string* at) {
  g_running.push_back(name);
  std::string line;
  Location where{name, 0};
  bool ok = true;
  // A read of std::cin flushes standard output first (std::cin is tied to
  // std::cout): a program feeding the script through a pipe has every
  // answer before it writes the next line.
  while (ok && std::getline(in, line)) {
    ++where.line;
    Answer a;
    if (!RunLine(line, where, session, &a) || a.ok()) continue;
    *at = a.origin.empty() ? where.Text() : a.origin;
    *failure = std::move(a);
    ok = false;
  }
  if (ok && in.bad()) {
    session.FlushOutput();
    fmt::print(stderr, "platsmm: {}: read error after line {}\n", name, where.line);
    *failure = Answer::Err(fmt::format("{}: read error after line {}", name, where.line));
    at->clear();
    ok = false;
  }
  g_running.pop_back();
  return ok;
}

}  // namespace

std::vector<std::string> Tokenize(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size() || line[i] == '#') break;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

bool RunLine(const std::string& line, const Location& where, Session& session, Answer* answer) {
  std::string heading;
  if (HeadingOf(line, &heading)) {
    session.PrintHeading(heading);
    return false;
  }
  std::vector<std::string> tokens = Tokenize(line);
  if (tokens.empty()) return false;
  std::string command = Joined(tokens);
  session.PrintCommandHead(where, command);
  *answer = session.Judged(session.Execute(tokens));
  session.PrintAnswer(where, command, *answer);
  return true;
}

bool RunScript(std::istream& in, const std::string& name, Session& session) {
  Answer failure;
  std::string at;
  bool ok = RunLines(in, name, session, &failure, &at);
  session.FlushOutput();
  if (ok) return true;
  // Echoed, the ERR is on the line above; the reason is not repeated.
  if (at.empty()) return false;
  if (session.options().echo == Echo::Off)
    fmt::print(stderr, "platsmm: {}: stopped: {}\n", at, failure.reason);
  else
    fmt::print(stderr, "platsmm: {}: stopped\n", at);
  return false;
}

Answer IncludeScript(Session& session, const std::string& path) {
  if (g_running.size() >= kMaxIncludeDepth)
    return Answer::Err(
        fmt::format("includes nest more than {} deep (does a script include itself?)", kMaxIncludeDepth));
  std::string full = path;
  if (!path.empty() && path[0] != '/' && !g_running.empty()) {
    size_t slash = g_running.back().rfind('/');
    if (slash != std::string::npos) full = g_running.back().substr(0, slash + 1) + path;
  }
  std::ifstream in(full);
  if (!in) return Answer::Err(fmt::format("cannot read '{}': {}", full, std::strerror(errno)));
  Answer failure;
  std::string at;
  if (RunLines(in, full, session, &failure, &at)) return Answer::Ok();
  failure.origin = at.empty() ? full : at;
  return failure;
}

}  // namespace cli
