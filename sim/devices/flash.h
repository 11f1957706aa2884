// SPI flash, memory-mapped below 4 GB, with NOR rules: an erase sets whole
// 4 KB blocks to 0xFF, programming can only clear bits. Reads through the
// memory map are allowed, writes through it are ignored. Erase and program
// failures can be injected; each operation is logged and costed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/address_space.h"

namespace sim {

constexpr uint64_t kFlashBase = 0xFF000000;
constexpr uint64_t kFlashSize = 0x01000000;
constexpr uint64_t kFlashBlockSize = 4096;

struct FlashOp {
  bool erase;
  uint64_t address;
  uint64_t size;
  bool failed;
};

struct FlashState {
  // Blocks never written read as erased; only touched blocks are stored.
  std::map<uint64_t, std::array<uint8_t, kFlashBlockSize>> blocks;  // by block address
  bool fail_erase = false;
  bool fail_write = false;
  std::vector<FlashOp> log;
  // The two memory windows (below and above a hole) that map this flash.
  struct Window {
    FlashState* state;
    uint64_t base;
  } windows[2] = {};

  uint8_t ReadByte(uint64_t address) const;
  // Factory programming: sets bytes exactly (no NOR rule), as a programmer would.
  void Program(uint64_t address, const std::vector<uint8_t>& bytes);
  // Flash-service operations; false when the address range is outside the
  // flash or not block aligned (erase), or when a failure is injected.
  bool Erase(uint64_t address, uint64_t size);
  bool Write(uint64_t address, const uint8_t* data, uint64_t size);
};

extern const MemOps kFlashOps;
// Maps [kFlashBase, 4 GB) except the hole [hole_base, hole_base + hole_size).
void FlashMap(FlashState* s, AddressSpace* mem, uint64_t hole_base, uint64_t hole_size);

}  // namespace sim
