/*
 * Models the flash as a sparse map of 4 KB blocks, where an absent block reads as 0xFF. Erase and
 * Write share one path: power state, request count, range and fault checks, a log entry, and only
 * then the change to the blocks and their use counts. Program skips all of that and just stores
 * bytes. Memory reads arrive through one of two windows that FlashMap sets up, each pointing back
 * at the state, so the state must stay at its address while mapped.
 */
#include "sim/devices/flash.h"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

bool InFlash(uint64_t address, uint64_t size) {
  // Comparing the offset with the room left avoids overflow in address + size, and the size test
  // must come first so that kFlashSize - size cannot wrap. At 0xFFFFF000 a size of 0x1000 fits and
  // 0x1001 does not.
  return address >= kFlashBase && size <= kFlashSize && address - kFlashBase <= kFlashSize - size;
}

using FlashWindow = FlashState::Window;

uint64_t FlashRead(void* opaque, uint64_t off, unsigned size, Origin) {
  auto* w = static_cast<FlashWindow*>(opaque);
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= static_cast<uint64_t>(w->state->ReadByte(w->base + off + i)) << (8 * i);
  return v;
}

std::string FlashDescribe(void* opaque, uint64_t off, bool, uint64_t) {
  auto* w = static_cast<FlashWindow*>(opaque);
  return fmt::format("flash 0x{:08x}", w->base + off);
}

}  // namespace

uint8_t FlashState::ReadByte(uint64_t address) const {
  auto it = blocks.find(address & ~(kFlashBlockSize - 1));
  return it == blocks.end() ? 0xFF : it->second[address & (kFlashBlockSize - 1)];
}

void FlashState::Program(uint64_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint64_t a = address + i;
    auto [it, fresh] = blocks.try_emplace(a & ~(kFlashBlockSize - 1));
    // A new array starts as zeros, so it has to be filled before use or its other bytes would stop
    // reading as erased.
    if (fresh) it->second.fill(0xFF);
    it->second[a & (kFlashBlockSize - 1)] = bytes[i];
  }
}

const char* FlashResultName(FlashResult r) {
  switch (r) {
    case FlashResult::Done: return "done";
    case FlashResult::Refused: return "refused";
    case FlashResult::Failed: return "failed";
    case FlashResult::PowerLost: return "lost (power cut)";
  }
  return "?";
}

FlashResult FlashState::Erase(uint64_t address, uint64_t size) {
  FlashResult r = FlashResult::Done;
  bool ignored = false;
  if (power_lost) {
    r = FlashResult::PowerLost;
  } else {
    ++erases_requested;
    // The count is raised first, so the first erase is number 1. Refused requests use up a number
    // too.
    ignored = ignore_erase.Hits(erases_requested);
    if (!InFlash(address, size) || (address % kFlashBlockSize) != 0 || (size % kFlashBlockSize) != 0)
      r = FlashResult::Refused;
    else if (fail_erase.Hits(erases_requested))
      r = FlashResult::Failed;
    // The power fails after the N-th erase request has been carried out, whatever its result.
    if (power_cut_after_erase != 0 && erases_requested == power_cut_after_erase) power_lost = true;
  }
  log.push_back({true, address, size, r});
  // An ignored erase returns Done here and is logged as such, but adds nothing to the block's
  // erase count.
  if (r != FlashResult::Done || ignored) return r;
  for (uint64_t a = address; a < address + size; a += kFlashBlockSize) {
    blocks.erase(a);
    ++use[a].erases;
  }
  return r;
}

FlashResult FlashState::Write(uint64_t address, const uint8_t* data, uint64_t size) {
  FlashResult r = FlashResult::Done;
  if (power_lost) {
    r = FlashResult::PowerLost;
  } else {
    ++writes_requested;
    if (!InFlash(address, size))
      r = FlashResult::Refused;
    else if (fail_write.Hits(writes_requested))
      r = FlashResult::Failed;
  }
  log.push_back({false, address, size, r});
  if (r != FlashResult::Done) return r;
  // Block by block: programming only clears bits, and a byte that was not
  // erased makes the write a dirty one for its block.
  for (uint64_t i = 0; i < size;) {
    uint64_t a = address + i;
    uint64_t block = a & ~(kFlashBlockSize - 1);
    // Stops at the block's end: 0x20 bytes at 0xFF000FF0 become 0x10 in this block and 0x10 in the
    // next.
    uint64_t n = std::min(size - i, block + kFlashBlockSize - a);
    auto [it, fresh] = blocks.try_emplace(block);
    if (fresh) it->second.fill(0xFF);
    bool dirty = false;
    for (uint64_t k = 0; k < n; ++k) {
      uint8_t& cell = it->second[(a - block) + k];
      // Must look at the cell before the AND changes it. Writing 0x3C over 0xF0 is dirty and
      // leaves 0x30.
      dirty |= cell != 0xFF;
      cell &= data[i + k];
    }
    FlashBlockUse& u = use[block];
    ++u.writes;
    if (dirty) ++u.dirty_writes;
    i += n;
  }
  return r;
}

void FlashState::ClearLog() {
  // The request counters stay, so the N-th-operation faults keep their numbering.
  log.clear();
  use.clear();
}

const MemOps kFlashOps = {"flash", FlashRead, nullptr, FlashDescribe};

void FlashMap(FlashState* s, AddressSpace* mem, uint64_t hole_base, uint64_t hole_size) {
  // The hole must lie inside the flash, or the unsigned window sizes below wrap.
  s->windows[0] = {s, kFlashBase};
  s->windows[1] = {s, hole_base + hole_size};
  mem->AddDevice(kFlashBase, hole_base - kFlashBase, &kFlashOps, &s->windows[0], CostClass::FlashRead);
  mem->AddDevice(hole_base + hole_size, kFlashBase + kFlashSize - (hole_base + hole_size), &kFlashOps, &s->windows[1],
                 CostClass::FlashRead);
}

}  // namespace sim
