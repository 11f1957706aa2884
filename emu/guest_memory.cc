/*
 * Keeps an area as two maps of offset to size, free_ and used_, which together cover it. Allocate
 * moves the front of a free block into used_, and Free moves it back and joins it with free
 * neighbours, so no two free blocks touch.
 */
#include "emu/guest_memory.h"

#include <cstring>

namespace emu {

void GuestPool::Reset() {
  free_.clear();
  used_.clear();
  free_[0] = size_;
}

uint64_t GuestPool::Allocate(uint64_t size) {
  // Size 0 takes 16 bytes and 17 takes 32; a size near 2^64 wraps to 0 and is refused below.
  uint64_t need = ((size ? size : 1) + 15) & ~uint64_t{15};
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

bool GuestPool::Free(uint64_t guest) {
  if (guest < base_) return false;
  auto it = used_.find(guest - base_);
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

}  // namespace emu
