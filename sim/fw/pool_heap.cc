#include "sim/fw/pool_heap.h"

#include <cstring>
#include <iterator>

namespace sim {

void PoolHeap::Attach(uint8_t* host, uint64_t base, uint64_t size) {
  host_ = host;
  base_ = base;
  size_ = size;
  Reset();
}

void PoolHeap::Reset() {
  free_.clear();
  used_.clear();
  if (size_ != 0) free_[0] = size_;
}

uint64_t PoolHeap::Allocate(uint64_t size) {
  uint64_t need = ((size ? size : 1) + kPoolAlignment - 1) & ~(kPoolAlignment - 1);
  if (need < size) return 0;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    uint64_t off = it->first;
    uint64_t left = it->second - need;
    free_.erase(it);
    if (left) free_[off + need] = left;
    used_[off] = need;
    std::memset(host_ + off, 0, need);
    return base_ + off;
  }
  return 0;
}

bool PoolHeap::Free(uint64_t address) {
  if (address < base_) return false;
  auto it = used_.find(address - base_);
  if (it == used_.end()) return false;
  uint64_t off = it->first, size = it->second;
  used_.erase(it);
  auto next = free_.lower_bound(off);
  if (next != free_.end() && next->first == off + size) {
    size += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == off) {
      prev->second += size;
      return true;
    }
  }
  free_[off] = size;
  return true;
}

}  // namespace sim
