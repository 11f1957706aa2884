/*
 * Turns modeled nanoseconds and counts into short text, and durations from scripts into
 * nanoseconds, all in integer arithmetic.
 */
#include "cli/trace/time_text.h"

#include <fmt/format.h>

#include "sim/value_text.h"

namespace cli {

std::string ScaledTime(uint64_t ns) {
  if (ns < 1000) return fmt::format("{}ns", ns);
  if (ns < 1'000'000) return fmt::format("{}.{:03}us", ns / 1000, ns % 1000);
  // The fraction is cut, not rounded: 1999999 gives "1.999ms".
  if (ns < 1'000'000'000) return fmt::format("{}.{:03}ms", ns / 1'000'000, ns / 1000 % 1000);
  return fmt::format("{}.{:03}s", ns / 1'000'000'000, ns / 1'000'000 % 1000);
}

bool ParseDuration(std::string_view text, uint64_t* ns) {
  struct Unit {
    std::string_view suffix;
    uint64_t ns;
  };
  // Longest suffixes first: "ms" and "ns" before "s".
  static constexpr Unit kUnits[] = {{"ns", 1}, {"us", 1000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};
  uint64_t scale = 1;
  for (const Unit& u : kUnits)
    if (text.size() > u.suffix.size() && text.ends_with(u.suffix)) {
      text.remove_suffix(u.suffix.size());
      scale = u.ns;
      break;
    }
  uint64_t v;
  // Dividing the limit finds an overflow before the product can wrap: with "s" the largest count
  // taken is 18446744073. On failure *ns is left as it was.
  if (!sim::ParseNumber(text, &v) || v > UINT64_MAX / scale) return false;
  *ns = v * scale;
  return true;
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: in 16777215, before indexes 2 and 5.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace cli
