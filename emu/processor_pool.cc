/*
 * A process-wide list of powered-off processors behind one mutex. KeepIdleProcessor appends at the
 * back and TakeIdleProcessor searches from the back, so the match kept last is reused first and
 * the front is the one to evict.
 */
#include "emu/processor_pool.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace emu {

namespace {

struct Pool {
  std::mutex lock;                          // engines may be opened and closed on several threads
  std::vector<std::unique_ptr<Impl>> idle;  // oldest first
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

std::unique_ptr<Impl> TakeIdleProcessor(const PeImage& image, const std::string& map_source) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  auto it = std::find_if(pool.idle.rbegin(), pool.idle.rend(), [&](const std::unique_ptr<Impl>& p) {
    return p->map_source == map_source && p->image.file == image.file;
  });
  if (it == pool.idle.rend()) return nullptr;
  std::unique_ptr<Impl> impl = std::move(*it);
  // Turns the reverse iterator into a forward one to the same slot: for a match at index 1,
  // it.base() is index 2 and next(it).base() is index 1.
  pool.idle.erase(std::next(it).base());
  impl->lease_taken = true;
  return impl;
}

void KeepIdleProcessor(std::unique_ptr<Impl> impl) {
  if (impl == nullptr || !impl->Reusable()) return;  // closed as it goes
  impl->PowerOff();
  // Declared before hold, so it is destroyed after the mutex is released.
  std::unique_ptr<Impl> closing;  // closed outside the lock
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.idle.size() >= kIdleProcessorsKept) {
    closing = std::move(pool.idle.front());
    pool.idle.erase(pool.idle.begin());
  }
  pool.idle.push_back(std::move(impl));
}

}  // namespace emu
