#include "cli/scenario/answer.h"

#include <fmt/format.h>

#include "cli/trace/time_text.h"
#include "sim/value_text.h"

namespace cli {

std::string Answer::ValueText() const {
  switch (kind) {
    case Kind::Number: return decimal ? fmt::format("{}", number) : sim::HexNumber(number);
    case Kind::Bytes: return sim::HexBytes(bytes);
    case Kind::Text: return reason;
    default: return {};
  }
}

std::string Answer::Line() const {
  if (kind == Kind::Err) return "ERR " + reason;
  if (!has_value()) return "OK";
  return "OK " + ValueText();
}

bool Answer::Matches(const std::string& expected, std::string* why) const {
  if (kind == Kind::Err) {
    *why = fmt::format("it answered ERR {}", reason);
    return false;
  }
  if (kind == Kind::Ok) {
    if (expected == "OK") return true;
    *why = fmt::format("it answered OK without a value, expected {}", expected);
    return false;
  }
  if (kind == Kind::Text) {
    if (expected == reason) return true;
    *why = fmt::format("it answered {}, expected {}", reason, expected);
    return false;
  }
  if (kind == Kind::Number) {
    uint64_t want;
    if (!sim::ParseNumber(expected, &want)) {
      *why = fmt::format("expected value '{}' is not a number", expected);
      return false;
    }
    if (want == number) return true;
    *why = fmt::format("it answered {}, expected {}", ValueText(), expected);
    return false;
  }
  std::vector<uint8_t> want;
  std::string error;
  if (!sim::ParseByteString(expected, &want, &error, true)) {
    *why = "expected value: " + error;
    return false;
  }
  if (want == bytes) return true;
  size_t i = 0;
  while (i < want.size() && i < bytes.size() && want[i] == bytes[i]) ++i;
  if (want.size() != bytes.size() && i == std::min(want.size(), bytes.size()))
    *why = fmt::format("it answered {} ({} bytes), expected {} ({} bytes)", ValueText(), bytes.size(), expected,
                       want.size());
  else
    *why = fmt::format("it answered {}, expected {}: byte {} is {} not {}", ValueText(), expected, i,
                       sim::HexByte(bytes[i]), sim::HexByte(want[i]));
  return false;
}

bool Answer::Compares(const std::string& op, const std::string& bound, std::string* why) const {
  if (kind != Kind::Number) {
    *why = kind == Kind::Err ? fmt::format("it answered ERR {}", reason)
                             : fmt::format("it answered {}, not a number", Line());
    return false;
  }
  uint64_t b;
  if (!ParseDuration(bound, &b)) {
    *why = fmt::format("bound '{}' is not a number or a time", bound);
    return false;
  }
  bool holds = op == "<" ? number < b : op == "<=" ? number <= b : op == ">" ? number > b : number >= b;
  if (!holds) *why = fmt::format("it answered {}, expected {} {}", ValueText(), op, bound);
  return holds;
}

}  // namespace cli
