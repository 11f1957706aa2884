#include "sim/fetch_oracle.h"

#include <algorithm>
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
  const std::vector<LoggedAccess>& log = log_.accesses;
  // Every watched byte of every access, by address and then in the log's
  // order: one sort instead of a table entry for each byte.
  struct ByteAccess {
    uint64_t address;
    size_t index;
  };
  std::vector<ByteAccess> bytes;
  for (size_t i = 0; i < log.size(); ++i)
    for (uint64_t address = log[i].address; address < log[i].address + log[i].size; ++address)
      for (const MemRange& r : watched_)
        if (r.Holds(address)) {
          bytes.push_back({address, i});
          break;
        }
  std::sort(bytes.begin(), bytes.end(), [](const ByteAccess& a, const ByteAccess& b) {
    return a.address != b.address ? a.address < b.address : a.index < b.index;
  });
  std::vector<Refetch> found;
  size_t first = SIZE_MAX;  // index in the log of the read that counts as the byte's first
  size_t last_write = SIZE_MAX;
  bool reported = false;
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (k == 0 || bytes[k].address != bytes[k - 1].address) first = last_write = SIZE_MAX, reported = false;
    size_t i = bytes[k].index;
    const LoggedAccess& a = log[i];
    if (a.write) {
      last_write = i;
      continue;
    }
    if (first == SIZE_MAX) {
      first = i;
      continue;
    }
    Refetch f{
        log_.context, bytes[k].address, first, i, log[first].at, a.at, last_write != SIZE_MAX && last_write > first};
    first = i;
    bool excused = false;
    for (size_t e = 0; e < exceptions_.size() && !excused; ++e)
      if (exceptions_[e].matches(f, log_)) {
        ++excused_[e];
        excused = true;
      }
    if (excused || reported) continue;
    reported = true;
    found.push_back(std::move(f));
  }
  // In the order the second reads came.
  std::stable_sort(found.begin(), found.end(), [](const Refetch& a, const Refetch& b) { return a.again < b.again; });
  for (Refetch& f : found) {
    if (on_found_) on_found_(f, log_);
    found_.push_back(std::move(f));
  }
  log_.accesses.clear();
}

std::vector<Refetch> FetchOracle::Take() {
  EndRun();
  run_ = ~0ULL;
  return std::exchange(found_, {});
}

}  // namespace sim
