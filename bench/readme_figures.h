// The figures a benchmark gives the README, as the Markdown block that
// scripts/readme_figures.sh puts between its markers. A timed figure
// differs from run to run; with --markdown-shape the block is printed
// without timing anything, each timed figure as kTimedMark, so that the
// README's copy is held to what does not vary (its rows, names and counts)
// and not to timing noise.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

enum class FiguresMode { kNone, kMarkdown, kShape };

// Stands for a timed figure in the shape; scripts/readme_figures.sh reads
// it as "any text".
constexpr const char* kTimedMark = "@@";

// Takes --markdown or --markdown-shape out of the command line (before
// Google Benchmark reads the rest).
FiguresMode TakeFiguresMode(int* argc, char** argv);

// A timed figure: text, or the mark in the shape.
std::string Timed(FiguresMode mode, const std::string& text);

// The machine a run was timed on: "a 15-core machine, load 8.2" (timed).
std::string TimedOn(FiguresMode mode);

// Keeps what the figures need of each run: the counter named rate_counter
// and the time an iteration took, by the run's name and arguments
// ("BM_IoRead8/port:100"), without the options its name carries
// (min_time, iterations).
class FiguresCollector : public benchmark::ConsoleReporter {
 public:
  explicit FiguresCollector(std::string rate_counter) : rate_counter_(std::move(rate_counter)) {}
  void ReportRuns(const std::vector<Run>& runs) override;
  std::map<std::string, double> rates;
  std::map<std::string, double> seconds;

 private:
  std::string rate_counter_;
};

// In --markdown mode the reporter prints nothing, so that the block alone
// goes to standard output, and standard error says what is being timed.
void QuietForMarkdown(FiguresMode mode, benchmark::BenchmarkReporter& reporter, const std::string& what);

}  // namespace bench
