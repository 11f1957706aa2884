// The double-fetch oracle. Memory the operating system can write may change
// between any two of the driver's reads (another processor runs on while
// one is in SMM), so every address, length or index the driver takes from
// it must be read once and the copy used. The oracle logs the driver's
// accesses to such memory and, once a boot, SMI or call has ended, reports
// each byte it read a second time. Re-reads that are sound are named by the
// caller's exceptions, each with its reason; a re-read an exception
// excuses counts as the byte's first read for what follows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct MemRange {
  uint64_t first, last;  // inclusive
  bool Holds(uint64_t a) const { return a >= first && a <= last; }
};

// The memory the operating system can write on a machine: its RAM regions.
// Device registers (the EC RAM window, PCI configuration, flash) are not
// memory the driver can take a copy of; they answer as the device is now.
std::vector<MemRange> OsWritableMemory(const Machine& m);

// One watched access of a run, numbered from 1 by the run's accesses of
// every kind (Machine::run_accesses).
struct LoggedAccess {
  uint64_t at;
  bool write;
  uint64_t address;
  unsigned size;
  uint64_t value;  // read or written
};

// The watched accesses of one boot, SMI or call, in order.
struct RunLog {
  std::string context;  // "call 0x02", "smi 0xe4", ...
  std::vector<LoggedAccess> accesses;
};

// One byte read again: accesses[first] and accesses[again] of the run's
// log are the two reads.
struct Refetch {
  std::string context;
  uint64_t address;
  size_t first, again;
  uint64_t first_at, again_at;  // their numbers among the run's accesses
  bool written_between;         // the driver wrote the byte between the two reads
};

// A re-read that is sound: matches says which, reason says why.
struct RefetchException {
  const char* name;
  const char* reason;
  std::function<bool(const Refetch&, const RunLog&)> matches;
};

// How the oracle learns of the driver's accesses: from hooks it adds on the
// watched ranges, or from its owner's calls of Note (an access observer,
// which leaves the machine's folding of polls as it is).
enum class FetchFeed : uint8_t { Hooks, Owner };

class FetchOracle {
 public:
  FetchOracle(Machine& m, std::vector<MemRange> watched, std::vector<RefetchException> exceptions = {},
              FetchFeed feed = FetchFeed::Hooks);
  ~FetchOracle();
  FetchOracle(const FetchOracle&) = delete;
  FetchOracle& operator=(const FetchOracle&) = delete;

  // The re-reads of the runs ended since the last take, one per byte and
  // run (the run in progress is taken as ended).
  std::vector<Refetch> Take();
  // How often each exception excused a re-read.
  const std::vector<uint64_t>& excused() const { return excused_; }
  // Called with each re-read found and its run's log, for explaining it.
  void set_on_found(std::function<void(const Refetch&, const RunLog&)> fn) { on_found_ = std::move(fn); }
  // One memory access of the driver (FetchFeed::Owner).
  void Note(const DriverAccess& a, bool write);

 private:
  void EndRun();

  Machine& m_;
  std::vector<MemRange> watched_;
  std::vector<RefetchException> exceptions_;
  std::vector<uint64_t> excused_;
  std::vector<int> hooks_;
  uint64_t run_ = ~0ULL;
  RunLog log_;
  std::vector<Refetch> found_;
  std::function<void(const Refetch&, const RunLog&)> on_found_;
};

}  // namespace sim
