/*
 * Turns benchmark runs into figures for a Markdown block. The mode taken from the command line
 * decides whether timed text is kept or masked and whether the reporter is silenced. The
 * collector's maps fill as runs are reported, so they are read after the benchmarks finish.
 */
#include "bench/readme_figures.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace bench {

FiguresMode TakeFiguresMode(int* argc, char** argv) {
  FiguresMode mode = FiguresMode::kNone;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--markdown") == 0)
      mode = FiguresMode::kMarkdown;
    else if (std::strcmp(argv[i], "--markdown-shape") == 0)
      mode = FiguresMode::kShape;
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  // argv stays null-terminated at the new argc; kept never exceeds the old count, so the slot
  // exists.
  argv[kept] = nullptr;
  return mode;
}

std::string Timed(FiguresMode mode, const std::string& text) { return mode == FiguresMode::kShape ? kTimedMark : text; }

std::string TimedOn(FiguresMode mode) {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return Timed(mode, fmt::format("a {}-core machine, load {:.1f}", std::thread::hardware_concurrency(), load));
}

void FiguresCollector::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& r : runs) {
    // Aggregates such as a mean share the run's name and would overwrite its figures.
    if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
    std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
    auto it = r.counters.find(rate_counter_);
    if (it != r.counters.end()) rates[name] = it->second.value;
    seconds[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
  }
}

void QuietForMarkdown(FiguresMode mode, benchmark::BenchmarkReporter& reporter, const std::string& what) {
  if (mode != FiguresMode::kMarkdown) return;
  // Static, because the reporter holds this pointer after the function returns.
  static std::ofstream quiet("/dev/null");
  reporter.SetOutputStream(&quiet);
  reporter.SetErrorStream(&quiet);
  fmt::print(stderr, "{} ...\n", what);
}

}  // namespace bench
