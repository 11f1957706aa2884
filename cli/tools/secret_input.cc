#include "cli/tools/secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli/tools/tool.h"

namespace cli::tools {

namespace {

std::string WithoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// One line from the controlling terminal with echo off; the terminal's
// settings are put back before returning.
std::string ReadFromTerminal(const std::string& option, const std::string& prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios saved{};
  if (fd < 0 || ::tcgetattr(fd, &saved) != 0) {
    if (fd >= 0) ::close(fd);
    throw BadInput(fmt::format("no terminal to read the {} from: give it in a file with {} FILE", prompt, option));
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  quiet.c_lflag |= ICANON;
  std::string ask = fmt::format("{}: ", prompt);
  (void)!::write(fd, ask.data(), ask.size());
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  return WithoutLineEnd(line);
}

}  // namespace

std::string ReadSecret(const std::string& file, const std::string& option, const std::string& prompt) {
  if (file.empty()) return ReadFromTerminal(option, prompt);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw BadInput(fmt::format("{} {}: cannot be read: {}", option, file, std::strerror(errno)));
  std::string line;
  std::getline(in, line);
  return WithoutLineEnd(line);
}

}  // namespace cli::tools
