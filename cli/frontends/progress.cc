/*
 * Draws a one-line progress bar by rewriting the same terminal line. Update decides whether a draw
 * is due and records it; Clear erases only what was drawn, and the destructor calls it. Call Clear
 * before printing anything else to the same terminal.
 */
#include "cli/frontends/progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

// An unset TERM still counts as a terminal; only "dumb" rules it out, as the bar needs escape
// sequences.
bool StderrIsTerminal() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDERR_FILENO) != 0 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

constexpr std::chrono::milliseconds kShowAfter{2000};
constexpr std::chrono::milliseconds kRedrawEvery{100};
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : Progress(std::move(label), total, stderr, StderrIsTerminal(), kShowAfter) {}

Progress::Progress(std::string label, uint64_t total, FILE* out, bool terminal, std::chrono::milliseconds delay)
    : label_(std::move(label)),
      total_(total),
      out_(out),
      terminal_(terminal),
      start_(std::chrono::steady_clock::now()),
      delay_(delay) {}

void Progress::Update(uint64_t done) {
  // A zero total also leaves here, before the divisions below.
  if (!terminal_ || total_ == 0) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < delay_) return;
  if (done < total_ && drawn_ && now - last_draw_ < kRedrawEvery) return;
  // Keeps filled within the bar's width, so the dot count cannot go negative. For 50 of 200, 50 *
  // 30 / 200 gives 7 marks and 23 dots.
  if (done > total_) done = total_;
  int filled = static_cast<int>(done * kBarWidth / total_);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  fmt::print(out_, "\r{} [{}{}] {}/{} {}%  {}s\x1b[K", label_, std::string(static_cast<size_t>(filled), '#'),
             std::string(static_cast<size_t>(kBarWidth - filled), '.'), done, total_, done * 100 / total_, secs);
  std::fflush(out_);
  drawn_ = true;
  last_draw_ = now;
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace cli
