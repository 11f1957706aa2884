// One platsmm at a time on a state directory: a lock on the file "lock"
// in it, held while the command loads, runs and saves, released when the
// process ends however it ends (the kernel drops it).
#pragma once

#include <memory>
#include <string>

namespace cli {

class StateLock {
 public:
  // The lock on dir (created when missing, mode 0700 when private); null
  // with *error saying who holds it or why it cannot be taken.
  static std::unique_ptr<StateLock> Take(const std::string& dir, bool private_dir, std::string* error);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace cli
