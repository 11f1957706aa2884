// The memory of the emulated processor. The low 4 GB are the simulated
// machine's physical address space: every access there goes to the
// machine's address space, as the driver's physical accesses do in the
// native engine. Above it lies the firmware's own memory: page tables,
// service tables and their stops, the boot-time image copy with its stack
// and pool, and SMRAM with the SMM copy, its stack and pool.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace emu {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kPhysLimit = 1ull << 32;       // machine physical space below
constexpr uint64_t kPhysFirst = kPageSize;        // page 0 stays unmapped: null pointers fault
constexpr uint64_t kFwBase = kPhysLimit;          // firmware memory above
constexpr uint64_t kFwSize = 64ull << 20;

// Offsets into firmware memory.
struct FwArea {
  const char* name;
  uint64_t offset, size;
};
namespace area {
constexpr FwArea kPageTables = {"page tables", 0x0000000, 0x10000};
constexpr FwArea kGdt = {"descriptor table", 0x0010000, 0x1000};
constexpr FwArea kStops = {"service stops", 0x0020000, 0x1000};
constexpr FwArea kTables = {"firmware tables", 0x0030000, 0xD0000};
constexpr FwArea kBootImage = {"boot-time copy", 0x0100000, 0x800000};
constexpr FwArea kBootStack = {"boot stack", 0x0901000, 0x40000};  // a guard page below
constexpr FwArea kBootPool = {"boot pool", 0x1000000, 0x800000};
constexpr FwArea kSmramImage = {"SMRAM copy", 0x2000000, 0x800000};
constexpr FwArea kSmmStack = {"SMM stack", 0x2801000, 0x40000};  // a guard page below
constexpr FwArea kSmmScratch = {"SMM scratch", 0x2900000, 0x1000};
constexpr FwArea kSmmPool = {"SMM pool", 0x3000000, 0x1000000};
}  // namespace area

constexpr uint64_t Guest(const FwArea& a) { return kFwBase + a.offset; }

// A first-fit pool over one area of firmware memory; blocks are 16-byte
// aligned and handed out zeroed.
class GuestPool {
 public:
  GuestPool(uint8_t* host, uint64_t guest_base, uint64_t size) : host_(host), base_(guest_base), size_(size) { Reset(); }
  void Reset();
  // 0 when the pool cannot hold the block.
  uint64_t Allocate(uint64_t size);
  bool Free(uint64_t guest);

 private:
  uint8_t* host_;
  uint64_t base_, size_;
  std::map<uint64_t, uint64_t> free_;  // offset -> size
  std::map<uint64_t, uint64_t> used_;
};

}  // namespace emu
