// The firmware's pool heaps: boot-services pool and SMM pool, each a
// first-fit allocator over one block of memory that the engine provides.
// The record of live blocks is kept here, so both engines hand out, refuse
// and take back buffers alike.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

enum class Heap : uint8_t { Boot, Smm, Count };
constexpr int kHeapCount = static_cast<int>(Heap::Count);

constexpr uint64_t kBootHeapSize = 0x400000;  // 4 MB
constexpr uint64_t kSmmHeapSize = 0x20000;    // 128 KB: it lies in SMRAM; the driver takes one 4 KB block at a time
constexpr uint64_t kPoolAlignment = 16;

// What a pool's AllocatePool answers: a buffer (works), EFI_OUT_OF_RESOURCES
// and no pointer (fails), or EFI_SUCCESS with a null pointer (null, a
// broken pool).
enum class PoolAnswer : uint8_t { Works, Fails, Null };

constexpr uint64_t HeapSize(Heap h) { return h == Heap::Boot ? kBootHeapSize : kSmmHeapSize; }

class PoolHeap {
 public:
  // The heap's memory: host bytes and the address the driver sees for them.
  void Attach(uint8_t* host, uint64_t base, uint64_t size);
  // Every block free again.
  void Reset();
  // A zeroed block, kPoolAlignment-aligned; 0 when the heap cannot hold it.
  uint64_t Allocate(uint64_t size);
  // False when address is not the start of a live block of this heap.
  bool Free(uint64_t address);
  // The live blocks (offset -> size) and the heap's host bytes.
  const std::map<uint64_t, uint64_t>& live() const { return used_; }
  uint8_t* host() const { return host_; }

 private:
  uint8_t* host_ = nullptr;
  uint64_t base_ = 0, size_ = 0;
  std::map<uint64_t, uint64_t> free_;  // offset -> size
  std::map<uint64_t, uint64_t> used_;  // offset -> size
};

}  // namespace sim
