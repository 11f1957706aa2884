#include "cli/trace/trace_text.h"

#include <fmt/format.h>

#include "cli/trace/time_text.h"

namespace cli {

namespace {

std::string Value(uint64_t v, uint8_t size) {
  unsigned digits = size >= 1 && size <= 8 ? 2u * size : 2u;
  return fmt::format("0x{:0{}x}", v, digits);
}

std::string Count(const TraceRun& r, bool in_block) {
  uint64_t low = in_block ? r.min_count : r.count, high = in_block ? r.max_count : r.count;
  if (high <= 1) return {};
  return low == high ? fmt::format("  x{}", low) : fmt::format("  x{}..{}", low, high);
}

std::string RunLine(const TraceRun& r, bool in_block) {
  const TraceAccess& a = r.first;
  std::string value = Value(a.value, a.size);
  if (r.values_vary()) value += ".." + Value(r.last_value, a.size);
  std::string meaning = a.detail;
  if (!a.where.empty()) meaning += (meaning.empty() ? "" : "  ") + fmt::format("[{}]", a.where);
  return fmt::format("  {:<14} {:>12} +{:<9} {}{:<9} 0x{:<8x} {:<10} {}{}\n", a.context, ScaledTime(a.time_ns),
                     ScaledTime(r.cost_ns), in_block ? "| " : "", sim::AccessKindName(a.kind), a.address, value,
                     meaning, Count(r, in_block));
}

}  // namespace

std::string TraceHeader() {
  return fmt::format("  {:<14} {:>12} {:<10} {:<9} {:<10} {:<10} {}\n", "context", "time", "+cost", "access",
                     "port/addr", "value", "meaning");
}

std::string TraceBlockText(const TraceBlock& block) {
  if (block.repeats <= 1) return RunLine(block.runs.front(), false);
  const TraceRun& first = block.runs.front();
  uint64_t cost = 0;
  for (const TraceRun& r : block.runs) cost += r.cost_ns;
  std::string out = fmt::format("  {:<14} {:>12} +{:<9} the next {} lines x{}\n", first.first.context,
                                ScaledTime(first.first.time_ns), ScaledTime(cost), block.runs.size(), block.repeats);
  for (const TraceRun& r : block.runs) out += RunLine(r, true);
  return out;
}

bool OverBudget(const sim::SmiRecord& r, uint64_t budget_ns) {
  return r.end_ns - r.start_ns > budget_ns && r.label != "boot";
}

std::string ResidencyText(const sim::SmiRecord& r, uint64_t budget_ns) {
  std::string devices;
  for (const auto& [name, n] : r.devices) devices += fmt::format("{}{} {}", devices.empty() ? "" : ", ", name, n);
  return fmt::format(
      "{}: {} in {}, {} accesses{}{}", r.label, ScaledTime(r.end_ns - r.start_ns),
      r.label == "boot" ? "start-up" : "SMM", r.accesses, devices.empty() ? "" : " (" + devices + ")",
      OverBudget(r, budget_ns) ? fmt::format("  OVER BUDGET ({})", ScaledTime(budget_ns)) : std::string());
}

}  // namespace cli
