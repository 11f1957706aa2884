// A progress bar for long work (`run --repeat N`, the fuzz runners): drawn
// on a terminal only, once the work has taken a couple of seconds, redrawn
// at most ten times a second, and erased when done. On a pipe or a file it
// prints nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

class Progress {
 public:
  // On standard error, shown when it is a terminal.
  Progress(std::string label, uint64_t total);
  // On out, shown when terminal; after delay of work.
  Progress(std::string label, uint64_t total, FILE* out, bool terminal, std::chrono::milliseconds delay);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done of total are finished; the last one is always drawn.
  void Update(uint64_t done);
  // Erases the bar, so that other output starts on a clean line; the next
  // Update draws it again.
  void Clear();

 private:
  std::string label_;
  uint64_t total_;
  FILE* out_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_, last_draw_;
  std::chrono::milliseconds delay_;
  bool drawn_ = false;
};

}  // namespace cli
