// Watches a call into the image from a thread of its own, so that the
// emulated processor needs no hook on every translated block to be bounded.
// A call that keeps accessing the machine is bounded by the machine's
// runaway budget; one that goes a whole period without any access is
// "quiet": the watch then notes it and asks the emulator to stop, and the
// run loop counts the call's instructions against the instruction budget
// from there on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace emu {

class QuietWatch {
 public:
  // stop is called from the watching thread, only between Arm and Disarm.
  QuietWatch(std::chrono::milliseconds period, std::function<void()> stop);
  ~QuietWatch();
  QuietWatch(const QuietWatch&) = delete;
  QuietWatch& operator=(const QuietWatch&) = delete;

  // Around one call from the machine (the outermost one).
  void Arm();
  void Disarm();
  // An access to the machine; called on the emulating thread only.
  void Progress() { progress_.store(progress_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  // True once for each quiet period found since the last take.
  bool TakeQuiet();

 private:
  void Loop();

  const std::chrono::milliseconds period_;
  const std::function<void()> stop_;
  std::atomic<uint64_t> progress_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false, quiet_ = false, quit_ = false, idle_ = false;
  uint64_t arms_ = 0;
  std::thread thread_;  // started by the first Arm
};

}  // namespace emu
