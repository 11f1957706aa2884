#include "sim/devices/flash.h"

#include <fmt/format.h>

namespace sim {

namespace {

bool InFlash(uint64_t address, uint64_t size) {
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
    if (fresh) it->second.fill(0xFF);
    it->second[a & (kFlashBlockSize - 1)] = bytes[i];
  }
}

bool FlashState::Erase(uint64_t address, uint64_t size) {
  bool ok = !fail_erase && InFlash(address, size) && (address % kFlashBlockSize) == 0 && (size % kFlashBlockSize) == 0;
  log.push_back({true, address, size, !ok});
  if (!ok) return false;
  for (uint64_t a = address; a < address + size; a += kFlashBlockSize) blocks.erase(a);
  return true;
}

bool FlashState::Write(uint64_t address, const uint8_t* data, uint64_t size) {
  bool ok = !fail_write && InFlash(address, size);
  log.push_back({false, address, size, !ok});
  if (!ok) return false;
  for (uint64_t i = 0; i < size; ++i) {
    uint64_t a = address + i;
    auto [it, fresh] = blocks.try_emplace(a & ~(kFlashBlockSize - 1));
    if (fresh) it->second.fill(0xFF);
    it->second[a & (kFlashBlockSize - 1)] &= data[i];  // programming only clears bits
  }
  return true;
}

const MemOps kFlashOps = {"flash", FlashRead, nullptr, FlashDescribe};

void FlashMap(FlashState* s, AddressSpace* mem, uint64_t hole_base, uint64_t hole_size) {
  s->windows[0] = {s, kFlashBase};
  s->windows[1] = {s, hole_base + hole_size};
  mem->AddDevice(kFlashBase, hole_base - kFlashBase, &kFlashOps, &s->windows[0], CostClass::FlashRead);
  mem->AddDevice(hole_base + hole_size, kFlashBase + kFlashSize - (hole_base + hole_size), &kFlashOps, &s->windows[1],
                 CostClass::FlashRead);
}

}  // namespace sim
