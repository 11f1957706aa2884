#include "sim/fetch_oracle.h"

#include <unordered_map>
#include <utility>

namespace sim {

std::vector<MemRange> OsWritableMemory(const Machine& m) {
  std::vector<MemRange> out;
  for (const RamRegionConfig& r : m.config().ram)
    if (r.size != 0) out.push_back({r.base, r.base + r.size - 1});
  return out;
}

FetchOracle::FetchOracle(Machine& m, std::vector<MemRange> watched, std::vector<RefetchException> exceptions,
                         FetchFeed feed)
    : m_(m), watched_(std::move(watched)), exceptions_(std::move(exceptions)), excused_(exceptions_.size(), 0) {
  if (feed == FetchFeed::Hooks)
    for (const MemRange& r : watched_)
      for (bool write : {false, true})
        hooks_.push_back(
            m_.hooks().Add({write ? AccessKind::MemWrite : AccessKind::MemRead, r.first, r.last, HookTime::After, 0,
                            [this, write](const DriverAccess& a) { Note(a, write); }}));
}

FetchOracle::~FetchOracle() {
  for (int id : hooks_) m_.hooks().Remove(id);
}

void FetchOracle::Note(const DriverAccess& a, bool write) {
  if (a.run != run_) {
    EndRun();
    run_ = a.run;
    log_.context = m_.context();
  }
  log_.accesses.push_back({m_.run_accesses(), write, a.address, a.size, a.value});
}

void FetchOracle::EndRun() {
  struct ByteState {
    size_t first = SIZE_MAX;  // index in the log of the read that counts as the first
    size_t last_write = SIZE_MAX;
    bool reported = false;
  };
  std::unordered_map<uint64_t, ByteState> bytes;
  const std::vector<LoggedAccess>& log = log_.accesses;
  for (size_t i = 0; i < log.size(); ++i) {
    const LoggedAccess& a = log[i];
    for (uint64_t address = a.address; address < a.address + a.size; ++address) {
      bool watched = false;
      for (const MemRange& r : watched_) watched = watched || r.Holds(address);
      if (!watched) continue;
      ByteState& b = bytes[address];
      if (a.write) {
        b.last_write = i;
        continue;
      }
      if (b.first == SIZE_MAX) {
        b.first = i;
        continue;
      }
      Refetch f{
          log_.context, address, b.first, i, log[b.first].at, a.at, b.last_write != SIZE_MAX && b.last_write > b.first};
      b.first = i;
      bool excused = false;
      for (size_t e = 0; e < exceptions_.size() && !excused; ++e)
        if (exceptions_[e].matches(f, log_)) {
          ++excused_[e];
          excused = true;
        }
      if (excused || b.reported) continue;
      b.reported = true;
      if (on_found_) on_found_(f, log_);
      found_.push_back(std::move(f));
    }
  }
  log_.accesses.clear();
}

std::vector<Refetch> FetchOracle::Take() {
  EndRun();
  run_ = ~0ULL;
  return std::exchange(found_, {});
}

}  // namespace sim
