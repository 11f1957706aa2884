#include "cli/scenario/echo.h"

#include <fmt/format.h>

#include "cli/scenario/boot_report.h"

namespace cli {

std::string EchoHead(const Location& where, const std::string& command) {
  size_t slash = where.file.rfind('/');
  std::string file = slash == std::string::npos ? where.file : where.file.substr(slash + 1);
  return fmt::format("{:<18} {:<30} ", fmt::format("{}:{}", file, where.line), command);
}

std::string EchoLine(const Location& where, const std::string& command, const Answer& a) {
  std::string out = where.file.empty() ? std::string() : EchoHead(where, command);
  out += "-> " + a.Line();
  if (a.status && a.kind == Answer::Kind::Number) out += "  " + StatusName(a.number);
  if (!a.note.empty()) out += "  (" + a.note + ")";
  return out + "\n";
}

bool HeadingOf(const std::string& line, std::string* heading) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line.compare(i, 2, "##") != 0) return false;
  i = line.find_first_not_of(" \t#", i);
  size_t end = line.find_last_not_of(" \t\r");
  *heading = i == std::string::npos ? std::string() : line.substr(i, end - i + 1);
  return true;
}

}  // namespace cli
