#include "emu/quiet_watch.h"

#include <utility>

namespace emu {

QuietWatch::QuietWatch(std::chrono::milliseconds period, std::function<void()> stop)
    : period_(period), stop_(std::move(stop)) {}

QuietWatch::~QuietWatch() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The watching thread is woken only when it sleeps for want of calls, so
// that a call costs it nothing.
void QuietWatch::Arm() {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    armed_ = true;
    quiet_ = false;
    ++arms_;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    wake = idle_;
  }
  if (wake) cv_.notify_all();
}

void QuietWatch::Disarm() {
  std::lock_guard<std::mutex> lock(mu_);
  armed_ = false;
}

bool QuietWatch::TakeQuiet() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(quiet_, false);
}

// Looks once a period: a call armed at both looks, with no access in
// between, is quiet. The note and the stop are made under the lock that
// TakeQuiet takes, so a stop that ends an emulation is always seen with
// its note.
void QuietWatch::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t arm = 0, seen = 0;
  bool looked = false;
  while (!quit_) {
    if (!armed_ && !looked) {
      idle_ = true;
      cv_.wait(lock, [&] { return quit_ || armed_; });
      idle_ = false;
    }
    looked = armed_;
    const uint64_t progress = progress_.load(std::memory_order_relaxed);
    if (armed_ && arms_ == arm && progress == seen) {
      quiet_ = true;
      stop_();
    }
    arm = arms_;
    seen = progress;
    cv_.wait_for(lock, period_, [&] { return quit_; });
  }
}

}  // namespace emu
