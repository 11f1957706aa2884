// SPI flash, memory-mapped below 4 GB, with NOR rules: an erase sets whole
// 4 KB blocks to 0xFF, programming can only clear bits. Reads through the
// memory map are allowed, writes through it are ignored.
//
// The flash service's operations are logged, and per 4 KB block the flash
// counts erases, writes and writes that programmed bytes that were not
// erased (a byte not 0xFF before the write; what it holds afterwards is
// old & new). Faults: an erase or a write can fail every time or only the
// N-th time since power-on; an erase can answer success and leave its
// blocks as they were (a block the part protects); and the power can fail
// right after the N-th erase: that erase is done, and every later
// operation is lost until the next power-on.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/address_space.h"
#include "sim/machine_layout.h"

namespace sim {

constexpr uint64_t kFlashBase = 0xFF000000;
constexpr uint64_t kFlashSize = 0x01000000;
constexpr uint64_t kFlashBlockSize = 4096;

// When an operation fails: never, every time, or only the N-th time
// (counted from 1 since power-on).
struct FlashFault {
  bool every = false;
  uint64_t nth = 0;  // 0: no single one
  bool Hits(uint64_t ordinal) const { return every || (nth != 0 && ordinal == nth); }
};

enum class FlashResult : uint8_t {
  Done,
  Refused,    // outside the flash, or an erase not block aligned
  Failed,     // an injected failure
  PowerLost,  // after a power cut: never reached the flash
};
const char* FlashResultName(FlashResult r);  // "done", "refused", ...

struct FlashOp {
  bool erase;
  uint64_t address;
  uint64_t size;
  FlashResult result;
};

// What one 4 KB block went through since the logs were cleared.
struct FlashBlockUse {
  uint64_t erases = 0;
  uint64_t writes = 0;
  uint64_t dirty_writes = 0;  // writes that programmed at least one byte of the block that was not erased
};

struct FlashState {
  // Blocks never written read as erased; only touched blocks are stored.
  std::map<uint64_t, std::array<uint8_t, kFlashBlockSize>> blocks;  // by block address
  FlashFault fail_erase;
  FlashFault fail_write;
  FlashFault ignore_erase;             // the erase reports done, the blocks keep their contents
  uint64_t power_cut_after_erase = 0;  // N: the power fails right after the N-th erase; 0: never

  // Since power-on.
  uint64_t erases_requested = 0;
  uint64_t writes_requested = 0;
  bool power_lost = false;
  // Since the logs were cleared.
  std::vector<FlashOp> log;
  std::map<uint64_t, FlashBlockUse> use;  // by block address

  // The two memory windows (below and above a hole) that map this flash.
  struct Window {
    FlashState* state;
    uint64_t base;
  } windows[2] = {};

  uint8_t ReadByte(uint64_t address) const;
  // Factory programming: sets bytes exactly (no NOR rule), as a programmer would.
  void Program(uint64_t address, const std::vector<uint8_t>& bytes);
  // Flash-service operations, with the NOR rules and the faults above.
  FlashResult Erase(uint64_t address, uint64_t size);
  FlashResult Write(uint64_t address, const uint8_t* data, uint64_t size);
  void ClearLog();
};

extern const MemOps kFlashOps;
// Maps [kFlashBase, 4 GB) except the hole [hole_base, hole_base + hole_size).
void FlashMap(FlashState* s, AddressSpace* mem, uint64_t hole_base, uint64_t hole_size);

}  // namespace sim
